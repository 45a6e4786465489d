// SPDX-License-Identifier: MIT
#include "stream_commands.h"

#include "acquisition_options.h"
#include "quantity.h"
#include "unit_option.h"

namespace korvex::tool {
namespace {

// Declares the command lines of the publish and record subcommands and hands the parsed options to
// the functions that do the work. Each command object owns one options struct: Add binds flags to
// its fields, the parse fills them, and Run passes the struct on and returns the result as its
// own. The same object must therefore go through Add, the parse and Run in that order, and stay at
// one address meanwhile, because CLI11 keeps references to the fields. Values that fail a range or
// unit check stop the parse, so Run does not see them.
constexpr const char* PUBLISH_FOOTER =
    "\nEach unit's acquisition runs as acquire --continuous does and is published on the\n"
    "topic korvex/unit/<id>: blocks of int16 codes (scans x positions) with a header\n"
    "frame (unit, sequence number, first scan, scan count, triggering scan, overflow),\n"
    "and a JSON metadata message at the start and every --metadata-every seconds, so a\n"
    "subscriber that joins late can interpret the stream. Each run has its own session\n"
    "number: a subscriber tells a restart from a continuation. docs/streaming.md lists\n"
    "the layout. The trigger modes are acquire's (korvex acquire --help).\n"
    "\n"
    "The socket binds to loopback unless --bind names another address: tcp://*:5560\n"
    "publishes to the network (no authentication), ipc:///tmp/korvex.sock to this host.\n"
    "Runs until --duration or Ctrl-C, then sends each unit's end message.\n"
    "\n"
    "Examples:\n"
    "  korvex --sim publish -u 0,1 -c 0:0,1:0 --rate 5000\n"
    "  korvex publish -u 2 -c 0:0 --interval 100 --bind tcp://*:5560 --duration 3600\n\n";

// Plain text that nothing ties to the options: renaming one in RecordCommand::Add, or changing its
// default, means editing it here too. The newline at the start and the blank line at the end set
// it apart from the option list above and the shared notes that Add appends.
constexpr const char* RECORD_FOOTER =
    "\nSubscribes to a publisher (korvex publish) and writes what arrives, from its first\n"
    "block on, in the format --output's name gives (.npy, .bin, .h5, else csv).\n"
    "--topic korvex/unit/<id> records that unit into --output; any other topic is a\n"
    "prefix, and each unit it takes goes to a file of its own, <stem>.unit<id><ext>\n"
    "(the default takes every unit).\n"
    "\n"
    "Nothing is lost silently: a gap in a unit's sequence (this subscriber fell\n"
    "behind by more than its queue, or the publisher restarted) is reported here and\n"
    "recorded in the file's metadata (gaps, scans_lost), and the exit status is 7.\n"
    "The recording ends when every unit recorded has ended its stream (with --follow\n"
    "it waits for a restart instead), after --duration, or at Ctrl-C. A recorder killed\n"
    "outright, or stopped by a full disk, leaves FILE.partial with every scan written\n"
    "up to a second before: korvex recover FILE.partial makes it into FILE.\n"
    "\n"
    "From JetStream (--connect nats://host:4222[,...]) what is on disk is acknowledged;\n"
    "--durable NAME started again after a kill goes on in a numbered next part\n"
    "(run.part2.csv); --start first replays a past run. docs/streaming.md says more.\n"
    "\n"
    "Examples:\n"
    "  korvex record --connect tcp://daq-host:5560 -o run.csv\n"
    "  korvex record --connect nats://nats1:4222,nats2:4222 --durable archive -o run.h5\n"
    "  korvex record --connect tcp://127.0.0.1:5560 --topic korvex/unit/1 -o unit1.npy\n\n";

// publish's options for a nats:// --bind.
void JetStream_Options_Add(CLI::App* p, PublishOptions* options) {
    // Has to be a reference: the options below keep the addresses of these fields until the parse,
    // so a local copy would leave them writing into a dead object and the caller's struct
    // unchanged.
    stream::JetStreamPublishOptions& js = options->jetstream;
    p->add_option("--stream", js.stream, "JetStream: the stream, made if missing")
        ->type_name("NAME")
        ->capture_default_str();
    // Both ends of the range count: 1 and 5 pass, 0 and 6 end the parse with an error.
    p->add_option("--replicas", js.replicas, "JetStream: copies of a new stream, 1 to 5")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 5));
    // CLI11 puts a transform ahead of the checks, so PositiveNumber tests the text that
    // Quantity_Check has produced, not what was typed. The default is described in words because
    // no default is captured here.
    p->add_option("--max-age", js.max_age_s,
                  "JetStream: a new stream keeps messages this many seconds (default: no limit)")
        ->type_name("S")
        ->transform(Quantity_Check(QuantityUnit::SECONDS))
        ->check(CLI::PositiveNumber);
    p->add_option("--max-bytes", js.max_bytes,
                  "JetStream: a new stream keeps this many bytes, dropping its oldest (default: "
                  "no limit)")
        ->type_name("BYTES")
        ->check(CLI::PositiveNumber);
    // From 1048576 (1 << 20) to 2147483648 (1 << 31) bytes, both included. The bounds are written
    // as int64_t because the upper one is one more than a 32-bit int can hold.
    p->add_option("--backlog-bytes", js.backlog_bytes,
                  "JetStream: bytes held while the cluster cannot take them; past it messages "
                  "are dropped, and said")
        ->type_name("BYTES")
        ->capture_default_str()
        ->check(CLI::Range(int64_t{1} << 20, int64_t{1} << 31));
    // Plain int is enough for these bounds, since 1 << 20 is 1048576. This limit counts messages
    // and the one above counts bytes, so raising one does not raise the other.
    p->add_option("--backlog-messages", js.backlog_messages,
                  "JetStream: messages on their way and not yet acknowledged")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(16, 1 << 20));
    // Kept in the publish options themselves, not in js like the others here. Zero is accepted,
    // unlike for the ages and sizes above.
    p->add_option("--drain", options->drain_s,
                  "At the end: seconds to wait for the messages still on their way")
        ->type_name("S")
        ->capture_default_str()
        ->transform(Quantity_Check(QuantityUnit::SECONDS))
        ->check(CLI::NonNegativeNumber);
}

// Leaves Needs_Library to the base class, unlike RecordCommand: its Run works on the device API.
class PublishCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* p = app.add_subcommand("publish", PUBLISH_SUMMARY);
        Unit_Option_Add(p, &options_.units);
        Acquisition_Options_Add(p, &options_.acquisition);
        p->add_flag("--group", options_.group,
                    "The units as one acquisition: every unit on one external clock and one "
                    "trigger line (--clock external --trigger external), started before the "
                    "clock runs; record --group writes them into one file");
        // Stored among the acquisition options, not beside publish's own fields, so code that
        // reads the duration must look there.
        p->add_option("--duration", options_.acquisition.duration_s,
                      "Stop this many seconds after the start (default: at Ctrl-C)")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS));
        p->add_option("--bind", options_.bind,
                      "Where to publish: a ZeroMQ endpoint (tcp:// or ipc://), or a NATS "
                      "JetStream cluster (nats://host:4222[,host2:4222...])")
            ->type_name("ENDPOINT")
            ->capture_default_str();
        JetStream_Options_Add(p, &options_);
        // The default shown in the help is the field's value at this moment, so it must be set
        // before Add runs. Transform and check apply only to a value given on the command line;
        // without one the field keeps that default as it is.
        p->add_option("--metadata-every", options_.metadata_every_s,
                      "Seconds between two metadata messages")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS))
            ->capture_default_str()
            ->check(CLI::PositiveNumber);
        p->add_option("--block-ms", options_.block_ms,
                      "Scans per block, in milliseconds of the acquisition (a block goes out once "
                      "it holds that many)")
            ->type_name("MS")
            ->transform(Quantity_Check(QuantityUnit::MILLISECONDS))
            ->capture_default_str()
            ->check(CLI::PositiveNumber);
        p->add_option("--hwm", options_.send_hwm,
                      "Messages queued for each subscriber before it loses some")
            ->type_name("N")
            ->capture_default_str()
            ->check(CLI::PositiveNumber);
        p->add_option("--send-buffer", options_.send_buffer,
                      "The system's socket buffer for each subscriber in bytes (default: the "
                      "system's); with --hwm it bounds how far a subscriber may fall behind")
            ->type_name("BYTES")
            ->check(CLI::NonNegativeNumber);
        // Zero passes the check, as it does for --send-buffer, while --hwm needs at least one.
        p->add_option("--wait-subscribers", options_.wait_subscribers,
                      "Start only once this many subscribers have subscribed, so that they miss "
                      "nothing")
            ->type_name("N")
            ->check(CLI::NonNegativeNumber);
        p->footer(PUBLISH_FOOTER + help.global_note + help.exit_statuses);
        return p;
    }

    // Dereferences api and values without testing them, so the caller must have set both before it
    // calls this.
    int Run(const CommandContext& context) override {
        return Publish_Run(*context.api, context.simulated, *context.values, options_,
                           context.group_started);
    }

private:
    PublishOptions options_;
};

class RecordCommand final : public Command {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* r = app.add_subcommand("record", RECORD_SUMMARY);
        r->add_option("--connect", options_.connect,
                      "Publisher's endpoint, as tcp://host:5560 (repeat for several publishers), "
                      "or a JetStream cluster, as nats://host:4222[,host2:4222...]")
            ->type_name("ENDPOINT")
            ->required()
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        r->add_option("--topic", options_.topic, "korvex/unit/<id>, or a prefix of topics")
            ->type_name("TOPIC")
            ->capture_default_str();
        r->add_option("-o,--output", options_.output, "Output file")->type_name("FILE")->required();
        // The match is exact, so CSV in capitals is refused. Left out, the field keeps its initial
        // value, and the footer promises that the output's name then decides.
        r->add_option("-f,--format", options_.format, "csv, bin, npy or h5")
            ->type_name("FORMAT")
            ->check(CLI::IsMember({"csv", "bin", "npy", "h5"}));
        r->add_option("--duration", options_.duration_s, "Stop this many seconds after the start")
            ->type_name("S")
            ->transform(Quantity_Check(QuantityUnit::SECONDS))
            ->check(CLI::PositiveNumber);
        r->add_flag("--group", options_.group,
                    "A group's units (publish --group) into one file of aligned rows, "
                    "positions u0.ch4 ...; a gap or an overflow of any member ends it");
        r->add_flag("--follow", options_.follow,
                    "Go on past the end of a unit's stream, into the next (a restart)");
        r->add_option("--hwm", options_.receive_hwm, "Messages queued here before some are lost")
            ->type_name("N")
            ->capture_default_str()
            ->check(CLI::PositiveNumber);
        r->add_option("--stream", options_.jetstream.stream, "JetStream: the stream to read")
            ->type_name("NAME")
            ->capture_default_str();
        r->add_option("--durable", options_.jetstream.durable,
                      "JetStream: the consumer's name; run again under it, the recording goes on "
                      "where it stood, in a numbered next part")
            ->type_name("NAME");
        // Takes one word or two: "--start first" fills one element, "--start scan 500" two. In
        // "--start first -o run.csv" the -o ends the list. The parser does not check the words
        // themselves, only how many there are.
        r->add_option("--start", options_.start_words,
                      "JetStream, a new consumer: first, new (the default), scan N, or time T "
                      "(ISO 8601 UTC as 2027-01-04T21:30:00Z, or seconds since the epoch)")
            ->type_name("WHERE")
            ->expected(1, 2);
        r->footer(RECORD_FOOTER + help.global_note + help.exit_statuses);
        return r;
    }

    // Run below never touches context.api, so recording can go ahead without the device library. A
    // change that makes it use the API has to change this answer too.
    bool Needs_Library() const override { return false; }

    int Run(const CommandContext& context) override {
        // Set here and not in Add because the context arrives only with Run. The null test must
        // come first: without values the && stops there and volts is false.
        options_.volts = context.values != nullptr && context.values->volts;
        return Record_Run(options_);
    }

private:
    // Its initial values are the defaults the help shows, and Run also writes volts into it, so
    // Run cannot be const.
    RecordOptions options_;
};

}  // namespace

// The class is local to this file, so callers can reach it only as a Command. Each call makes a
// new object with options of its own, and the caller must keep it alive from Add until Run has
// returned.
std::unique_ptr<Command> Publish_Command_Make() { return std::make_unique<PublishCommand>(); }

std::unique_ptr<Command> Record_Command_Make() { return std::make_unique<RecordCommand>(); }

}  // namespace korvex::tool
