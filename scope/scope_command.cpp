// SPDX-License-Identifier: MIT
#include "scope_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "acquisition_options.h"
#include "acquisition_request.h"
#include "console.h"
#include "exit_codes.h"
#include "http_access.h"
#include "interrupt.h"
#include "quantity.h"
#include "scope_acquisition.h"
#include "scope_server.h"
#include "scope_stream.h"
#include "unit_option.h"
#include "unit_session.h"

namespace korvex::scope {
namespace {

using namespace tool;

// Turns the scope command's options into a running page. Run() takes one of two paths: with
// --connect a subscribed stream, otherwise an acquisition on a unit opened here. Either way the
// result is a source handed to Serve(), which blocks until an interrupt, so the source must
// outlive that call. The steps before it hand back an exit code, and the first that is not EXIT_OK
// ends the command. The page's address is checked before a unit is opened or a stream is made.
constexpr const char* SCOPE_FOOTER =
    "\nThe page is a scope over a continuous acquisition: the tool finds the\n"
    "trigger in the scans themselves (a rising or falling edge through --level on\n"
    "list position --trigger-channel, with the unit's arming band and --holdoff),\n"
    "so the unit runs on between triggers. Sweeps (--sweep): auto shows each\n"
    "triggered window and runs free after a window's time without a trigger;\n"
    "normal holds the last triggered window until the next; single holds the\n"
    "first until re-armed; roll is a strip chart. Every triggered window puts its\n"
    "triggering scan at time 0, --pretrigger scans into the --window (the page's\n"
    "horizontal position). Traces are decimated to the plot's width (each pixel\n"
    "column keeps the minimum and the maximum of its scans, so a one-scan glitch\n"
    "stays visible); measurements, cursors and the CSV export use every scan.\n"
    "The page changes channels, ranges, rate and window (a restart), and the\n"
    "sweep, trigger and vertical scales (no restart); its address keeps the\n"
    "settings. Values and the level are volts where a range table is known\n"
    "(--ranges, the config file; with --sim the simulated unit's), else codes 0\n"
    "to 4095; --codes keeps codes.\n"
    "\n"
    "With --connect the page shows unit -u's stream as korvex publish sends it,\n"
    "with the same sweeps, cursors, measurements and export and a warning for each\n"
    "gap; its acquisition is driven where it is published.\n"
    "\n"
    "Access: by default only this machine can reach the page (loopback). Bound to\n"
    "another address, every request must carry a token (--token, or one made up\n"
    "and printed at the start, as part of the page's address). Control requests\n"
    "from another site's page (a foreign Origin) are refused. Ctrl-C ends the\n"
    "scope (exit status 0).\n"
    "\n"
    "Examples:\n"
    "  korvex --sim scope -c 4:0,5:0,6:0 --rate 5000\n"
    "  korvex --sim scope -c 4:0 --trigger rising --level 1.5V --sweep normal\n"
    "  korvex scope -u 1 -c 0:0,1:0 --http 0.0.0.0:8080    (token printed)\n";

struct Endpoint {
    std::string host;
    int port = 0;
};

bool Endpoint_Parse(const std::string& text, Endpoint* endpoint) {
    std::string host = "127.0.0.1";
    std::string port = text;
    if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The digit and length tests come first, so std::stoi gets at most 99999 and cannot throw;
    // 70000 then fails the range test.
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5 || std::stoi(port) > 65535) {
        return false;
    }
    endpoint->host = host;
    endpoint->port = std::stoi(port);
    return true;
}

// Puts back the brackets that Endpoint_Parse() took off an IPv6 host, without which its colons
// would run into the port's.
std::string Url_Host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Serves the page for `source` until Ctrl-C.
int Serve(ScopeSource* source, const Endpoint& endpoint, const std::string& token,
          const std::string& what) {
    const bool loopback = Host_Is_Loopback(endpoint.host);
    ScopeServer server(source, token);
    // The port actually bound, which differs from the one asked for when that was 0; negative on
    // failure.
    const int port = server.Bind(endpoint.host, endpoint.port);
    if (port < 0) {
        Console_Error("cannot serve the page on " + endpoint.host + ":" +
                      std::to_string(endpoint.port) +
                      ": the address is not this machine's, or the port is in use (--http "
                      "HOST:0 takes any free port)");
        return EXIT_OUTPUT;
    }
    if (!loopback) {
        Console_Warning("serving beyond loopback on " + endpoint.host +
                        ": whoever reaches this port and has the token can " + what);
    }
    std::string url = "http://" + Url_Host(endpoint.host) + ":" + std::to_string(port) + "/";
    if (!token.empty()) url += "?token=" + token;
    // The address is what the command gives: on stdout, at once.
    std::printf("%s\n", url.c_str());
    // Piped output is normally buffered in full, and without the flush a program reading it could
    // get the address only when the scope ends.
    std::fflush(stdout);

    // Begun before the page is served, so that an interrupt ends the loop below and the shutdown
    // steps run.
    Interrupt_Watch_Begin();
    // Serving gets a thread of its own, as this one polls for the interrupt every 50 ms.
    std::thread serving([&server] { server.Serve(); });
    while (Interrupt_Signal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stop comes before the join, which would otherwise wait on a server still running; the thread
    // uses the local `server`, so it must be joined before this function returns.
    server.Stop();
    serving.join();
    Console_Note("scope stopped");
    return Interrupt_Exit_Code();
}

// The endpoint and token of --http and --token; EXIT_USAGE for an --http
// that is not HOST:PORT.
int Access_Make(const ScopeOptions& options, Endpoint* endpoint, std::string* token) {
    if (!Endpoint_Parse(options.http, endpoint)) {
        Console_Error("--http " + options.http + ": expected HOST:PORT, as 127.0.0.1:8080");
        return EXIT_USAGE;
    }
    *token = options.token.value_or("");
    // An empty token counts as none. On loopback it stays empty and Serve() leaves it out of the
    // address; for another host one is generated.
    if (!Host_Is_Loopback(endpoint->host) && token->empty()) *token = Token_Generate();
    return EXIT_OK;
}

// `scope --connect`: a subscribed stream. Runs before any library is loaded.
int Scope_Connect_Run(const ScopeOptions& options) {
    Endpoint endpoint;
    std::string token;
    if (int code = Access_Make(options, &endpoint, &token); code != EXIT_OK) return code;
    std::string error;
    ViewSettings view;
    const auto sweep = Sweep_From_Name(options.sweep);
    const auto edge = Edge_From_Name(options.acquisition.trigger);
    // "software", which names no edge, is let through and leaves the default rising edge.
    if (!sweep || (!edge && options.acquisition.trigger != "software")) {
        Console_Error("--sweep takes auto, normal, single or roll; --trigger rising or falling");
        return EXIT_USAGE;
    }
    view.sweep = *sweep;
    if (edge) view.edge = *edge;
    view.position = static_cast<int>(options.acquisition.trigger_channel);
    std::unique_ptr<ScopeSource> stream =
        Scope_Stream_Make(*options.connect, static_cast<int>(options.acquisition.unit),
                          options.window_s, view, &error);
    if (stream == nullptr) {
        Console_Error("--connect " + *options.connect + ": " + error);
        return EXIT_USAGE;
    }
    return Serve(stream.get(), endpoint, token,
                 "watch unit " + std::to_string(options.acquisition.unit));
}

// The sweep and trigger the command line asks for, as the scope finds them
// in the scans. EXIT_USAGE, said, for what the scope cannot find (the
// unit's external bit is not among the scans it fetches).
int View_From_Options(const ScopeOptions& options, const RangeChoice& choice, ViewSettings* view) {
    const AcquireOptions& acquisition = options.acquisition;
    const auto sweep = Sweep_From_Name(options.sweep);
    if (!sweep) {
        Console_Error("--sweep " + options.sweep + ": accepted: auto, normal, single, roll");
        return EXIT_USAGE;
    }
    view->sweep = *sweep;
    if (const auto edge = Edge_From_Name(acquisition.trigger)) {
        view->edge = *edge;
    } else if (acquisition.trigger != "software") {
        Console_Error("--trigger " + acquisition.trigger +
                      ": the scope finds its trigger in the scans, on an edge: accepted: rising, "
                      "falling");
        return EXIT_USAGE;
    }
    AcquireOptions edge = acquisition;
    // The request is built as an edge trigger even for "software"; it is a local one, read below
    // for the list positions, the level and the scan interval.
    edge.trigger = Edge_Name(view->edge);
    AcquisitionRequest request;
    if (int code = Request_Build(edge, choice, &request); code != EXIT_OK) return code;
    const long long count = static_cast<long long>(request.positions.size());
    // Compared as long long before the cast to int below, so a huge number is refused and not
    // wrapped. Three list positions accept 0 to 2.
    if (acquisition.trigger_channel < 0 || acquisition.trigger_channel >= count) {
        Console_Error("--trigger-channel " + std::to_string(acquisition.trigger_channel) +
                      " is not a list position: accepted: 0 to " + std::to_string(count - 1));
        return EXIT_USAGE;
    }
    view->position = static_cast<int>(acquisition.trigger_channel);
    if (acquisition.level) view->level = static_cast<int>(request.trigger_level);
    // An interval of 0 is taken as 10 us, which keeps the division defined. At 200 us a holdoff of
    // 0.01 s becomes 50 scans.
    const double per_scan = request.interval_us > 0 ? request.interval_us * 1e-6 : 1e-5;
    view->holdoff_scans = std::llround(options.holdoff_s / per_scan);
    const int64_t window =
        Window_Scans(options.window_s, request.interval_us, static_cast<int>(count));
    // The triggering scan must lie in the window itself, so the pretrigger stays below its length:
    // a window of 5000 scans accepts 0 to 4999.
    if (acquisition.pretrigger < 0 || acquisition.pretrigger >= window) {
        Console_Error("--pretrigger " + std::to_string(acquisition.pretrigger) +
                      ": the window holds " + std::to_string(window) +
                      " scans (--window at the rate): accepted: 0 to " +
                      std::to_string(window - 1));
        return EXIT_USAGE;
    }
    if (acquisition.pretrigger > 0) {
        // Kept as a share of the window: 1250 of 5000 scans gives 0.25, which ScopeCapture turns
        // back into scans for its own window.
        view->pre = static_cast<double>(acquisition.pretrigger) / static_cast<double>(window);
    }
    return EXIT_OK;
}

// Serves the page for the scope's own acquisition until Ctrl-C.
int Scope_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
              const ScopeOptions& options) {
    Endpoint endpoint;
    std::string token;
    if (int code = Access_Make(options, &endpoint, &token); code != EXIT_OK) return code;

    // Declared before the acquisition, so it is destroyed after it and the session lasts as long
    // as the run that uses the unit.
    UnitSession unit(api, options.acquisition.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    RangeChoice choice;
    if (int code = Range_Choice_Make(values, options.acquisition.unit, &choice); code != EXIT_OK) {
        return code;
    }
    ViewSettings view;
    if (int code = View_From_Options(options, choice, &view); code != EXIT_OK) return code;
    // `choice` is moved away here, so View_From_Options() has to read it first.
    ScopeAcquisition acquisition(api, unit.Id(), options.acquisition, std::move(choice),
                                 options.window_s, view);
    std::string error;
    // The run starts before the page is served, so a refusal ends the command with its reason and
    // no address is printed.
    if (!acquisition.Start(&error)) {
        Console_Error(error);
        return EXIT_REFUSED;
    }
    const int code =
        Serve(&acquisition, endpoint, token, "control unit " + std::to_string(unit.Id()));
    std::string ignored;
    // The server is gone by now and the unit's session still exists. The exit status stays the one
    // from Serve(), whatever Stop() reports.
    acquisition.Stop(&ignored);
    return code;
}

// CLI11 keeps references to options_ from Add() and writes through them while parsing, so the
// object must stay alive and in place until Run() has read them.
class ScopeCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand("scope", SCOPE_SUMMARY);
        Unit_Option_Add(command, &options_.acquisition.unit);
        Acquisition_Options_Add(command, &options_.acquisition);
        // A scope shows something at once: channel 0 unless told otherwise.
        options_.acquisition.channels = "0:0";
        // capture_default_str() copies the value as it stands, so the channels are set before it
        // for the help to show 0:0.
        command->get_option("--channels")->required(false)->capture_default_str();
        command
            ->add_option("--http", options_.http,
                         "Serve the page on HOST:PORT (port 0: any free one); beyond loopback "
                         "only when told")
            ->type_name("HOST:PORT")
            ->capture_default_str();
        command
            ->add_option("--token", options_.token,
                         "Token every request must carry (made up when --http is not loopback)")
            ->type_name("TEXT");
        // CLI11 runs a transform ahead of the checks, so the range is tested on the converted
        // text: 0.001 to 3600 s, both ends included.
        command->add_option("--window", options_.window_s, "Seconds of scans the page shows")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS))
            ->capture_default_str()
            ->check(CLI::Range(0.001, 3600.0));
        command->add_option("--sweep", options_.sweep, "Sweep: auto, normal, single or roll")
            ->type_name("MODE")
            ->capture_default_str();
        command
            ->add_option("--holdoff", options_.holdoff_s,
                         "Seconds after a trigger in which no other is taken")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS))
            ->check(CLI::Range(0.0, 3600.0))
            ->capture_default_str();
        command
            ->add_option("--connect", options_.connect,
                         "Show a published stream (tcp://HOST:PORT) instead of running an "
                         "acquisition")
            ->type_name("ADDRESS");
        command->footer(SCOPE_FOOTER + help.global_note + "\n" + help.exit_statuses);
        return command;
    }

    // Must agree with the branch in Run(): context.api is dereferenced only without --connect,
    // which is when the library is asked for here.
    bool Needs_Library() const override { return !options_.connect; }

    std::optional<long long> Unit() const override { return options_.acquisition.unit; }

    int Run(const CommandContext& context) override {
        if (options_.connect) return Scope_Connect_Run(options_);
        return Scope_Run(*context.api, context.simulated, *context.values, options_);
    }

private:
    ScopeOptions options_;
};

}  // namespace

// ScopeCommand is local to its source, so this is how the rest of the tool gets one.
std::unique_ptr<Command> Scope_Command_Make() { return std::make_unique<ScopeCommand>(); }

}  // namespace korvex::scope
