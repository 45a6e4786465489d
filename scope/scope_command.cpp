// SPDX-License-Identifier: MIT
#include "scope_command.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "acquisition_options.h"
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

constexpr const char* SCOPE_FOOTER =
    "\nThe page shows the latest --window seconds of every list position, decimated\n"
    "to the plot's width (each pixel column keeps the minimum and the maximum of\n"
    "its scans, so a one-scan glitch stays visible), with the triggering scan\n"
    "marked at time 0, the measured scan rate and an overflow warning. Its\n"
    "controls start and stop the acquisition and change the trigger mode, level\n"
    "and pretrigger count; a change restarts the acquisition with it. Values and\n"
    "the level are volts where a range table is known (--ranges, the config file;\n"
    "with --sim the simulated unit's), else codes 0 to 4095; --codes keeps codes.\n"
    "\n"
    "With --connect the page shows unit -u's stream as korvex publish sends it,\n"
    "with a warning for each gap; its acquisition is driven where it is published.\n"
    "\n"
    "Access: by default only this machine can reach the page (loopback). Bound to\n"
    "another address, every request must carry a token (--token, or one made up\n"
    "and printed at the start, as part of the page's address). Control requests\n"
    "from another site's page (a foreign Origin) are refused. Ctrl-C ends the\n"
    "scope (exit status 0).\n"
    "\n"
    "Examples:\n"
    "  korvex --sim scope -c 4:0,5:0,6:0 --rate 5000\n"
    "  korvex --sim scope -c 4:0 --trigger rising --level 2500 --pretrigger 200\n"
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
    if (host.empty() || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5 || std::stoi(port) > 65535) {
        return false;
    }
    endpoint->host = host;
    endpoint->port = std::stoi(port);
    return true;
}

std::string Url_Host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Serves the page for `source` until Ctrl-C.
int Serve(ScopeSource* source, const Endpoint& endpoint, const std::string& token,
          const std::string& what) {
    const bool loopback = Host_Is_Loopback(endpoint.host);
    ScopeServer server(source, token);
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
    std::fflush(stdout);

    Interrupt_Watch_Begin();
    std::thread serving([&server] { server.Serve(); });
    while (Interrupt_Signal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    if (!Host_Is_Loopback(endpoint->host) && token->empty()) *token = Token_Generate();
    return EXIT_OK;
}

// `scope --connect`: a subscribed stream. Runs before any library is loaded.
int Scope_Connect_Run(const ScopeOptions& options) {
    Endpoint endpoint;
    std::string token;
    if (int code = Access_Make(options, &endpoint, &token); code != EXIT_OK) return code;
    std::string error;
    std::unique_ptr<ScopeSource> stream = Scope_Stream_Make(
        *options.connect, static_cast<int>(options.acquisition.unit), options.window_s, &error);
    if (stream == nullptr) {
        Console_Error("--connect " + *options.connect + ": " + error);
        return EXIT_USAGE;
    }
    return Serve(stream.get(), endpoint, token,
                 "watch unit " + std::to_string(options.acquisition.unit));
}

// Serves the page for the scope's own acquisition until Ctrl-C.
int Scope_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
              const ScopeOptions& options) {
    Endpoint endpoint;
    std::string token;
    if (int code = Access_Make(options, &endpoint, &token); code != EXIT_OK) return code;

    UnitSession unit(api, options.acquisition.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    RangeChoice choice;
    if (int code = Range_Choice_Make(values, options.acquisition.unit, &choice); code != EXIT_OK) {
        return code;
    }
    ScopeAcquisition acquisition(api, unit.Id(), options.acquisition, std::move(choice),
                                 options.window_s);
    std::string error;
    if (!acquisition.Start(&error)) {
        Console_Error(error);
        return EXIT_REFUSED;
    }
    const int code =
        Serve(&acquisition, endpoint, token, "control unit " + std::to_string(unit.Id()));
    std::string ignored;
    acquisition.Stop(&ignored);
    return code;
}

class ScopeCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand("scope", SCOPE_SUMMARY);
        Unit_Option_Add(command, &options_.acquisition.unit);
        Acquisition_Options_Add(command, &options_.acquisition);
        // A scope shows something at once: channel 0 unless told otherwise.
        options_.acquisition.channels = "0:0";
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
        command->add_option("--window", options_.window_s, "Seconds of scans the page shows")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS))
            ->capture_default_str()
            ->check(CLI::Range(0.001, 3600.0));
        command
            ->add_option("--connect", options_.connect,
                         "Show a published stream (tcp://HOST:PORT) instead of running an "
                         "acquisition")
            ->type_name("ADDRESS");
        command->footer(SCOPE_FOOTER + help.global_note + "\n" + help.exit_statuses);
        return command;
    }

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

std::unique_ptr<Command> Scope_Command_Make() { return std::make_unique<ScopeCommand>(); }

}  // namespace korvex::scope
