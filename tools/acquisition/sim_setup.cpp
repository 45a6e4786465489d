// SPDX-License-Identifier: MIT
#include "sim_setup.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "console.h"
#include "exit_codes.h"
#include "quantity.h"

namespace korvex::tool {
namespace {

// Turns the text of the --sim-... options into calls on the simulator's control functions, and
// registers those options with CLI11. Sim_Options_Add binds the options to a SimOptions; after
// parsing, Sim_Setup_Apply runs the parsers, which fill one SimSetup or return EXIT_USAGE, and
// then Values_Check. Only when these have passed does it place the units and shape them, so a
// mistyped option leaves the simulator as it was. The shared line is set up there too, but its
// clock waits for Sim_Line_Clock_Start, which belongs after the start of the acquisition.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool Unsigned_Parse(const std::string& text, unsigned long long* value) {
    char* end = nullptr;
    // strtoull would take both of these: an empty text ends at once and passes the test below as
    // 0, and "-1" wraps round to the largest value.
    if (text.empty() || text[0] == '-') return false;
    *value = std::strtoull(text.c_str(), &end, 0);  // decimal, or 0x... hexadecimal
    // The number must reach the end of the text: "12x" stops at the x and is refused.
    return end != nullptr && *end == '\0';
}

// A finite number only: nan or inf as a signal's amplitude, frequency or
// offset would fill the simulated unit's words with nonsense.
bool Double_Parse(const std::string& text, double* value) {
    char* end = nullptr;
    if (text.empty()) return false;
    *value = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(*value);
}

// "A:B:C" of unsigned numbers.
bool Numbers_Parse(const std::string& text, std::vector<unsigned long long>* values) {
    // Split keeps empty parts, so "5::2" fails here on its middle part. Values parsed before a bad
    // part stay in `values`; callers give up on false and don't read them.
    for (const auto& part : Split(text, ':')) {
        unsigned long long v = 0;
        if (!Unsigned_Parse(part, &v)) return false;
        values->push_back(v);
    }
    return true;
}

// Hands back the exit code so that a parser can report and leave in one return statement.
int Usage_Error(const std::string& option, const std::string& value, const std::string& expected) {
    Console_Error(option + " " + value + ": expected " + expected);
    return EXIT_USAGE;
}

// Parts left out of the option keep these zeros, so "3:sine" is a sine of amplitude 0.
struct Signal {
    unsigned channel = 0;
    int kind = KORVEX_SIM_DC;
    double amplitude = 0.0, frequency = 0.0, offset = 0.0;
};

// "2:sine:1.5:50" gives channel 2, amplitude 1.5, frequency 50 and offset 0. On false `signal` may
// be half filled, so the caller must drop it.
bool Signal_Parse(const std::string& text, Signal* signal) {
    const auto parts = Split(text, ':');
    if (parts.size() < 2 || parts.size() > 5) return false;
    unsigned long long channel = 0;
    if (!Unsigned_Parse(parts[0], &channel) || channel > 15) return false;
    signal->channel = static_cast<unsigned>(channel);
    static const std::pair<const char*, int> kinds[] = {{"dc", KORVEX_SIM_DC},
                                                        {"sine", KORVEX_SIM_SINE},
                                                        {"square", KORVEX_SIM_SQUARE},
                                                        {"ramp", KORVEX_SIM_RAMP},
                                                        {"noise", KORVEX_SIM_NOISE}};
    bool known = false;
    for (const auto& [name, kind] : kinds) {
        if (parts[1] == name) {
            signal->kind = kind;
            known = true;
        }
    }
    if (!known) return false;
    // dc takes its one value as the level; the others as the amplitude.
    double* values[] = {signal->kind == KORVEX_SIM_DC ? &signal->offset : &signal->amplitude,
                        &signal->frequency, &signal->offset};
    // Part 2 goes to values[0], part 3 to values[1] and part 4 to values[2]. The limit of five
    // parts above keeps the index inside the array; raise one only with the other.
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (!Double_Parse(parts[i], values[i - 2])) return false;
    }
    // dc has a level and nothing more: "0:dc:2.5" has three parts and passes, "0:dc:2.5:50" has
    // four and is refused.
    return !(signal->kind == KORVEX_SIM_DC && parts.size() > 3);
}

// The options parsed: everything is parsed before anything is changed.
struct SimSetup {
    // Empty both without --sim-units and with an empty list; Units_Place tells the two apart by
    // options.units.
    std::vector<unsigned long long> ids;
    std::vector<Signal> signals;
    std::vector<std::pair<unsigned, unsigned>> raw_words;  // channel, word
    // After Triggers_Parse succeeds, pulse is empty or holds first and width, and train is empty
    // or holds first, period and width. Unit_Shape and Line_Shape index them after testing only
    // for empty.
    std::vector<unsigned long long> pulse, train;
    std::vector<std::pair<unsigned long long, unsigned long long>> memories;  // ID, words
};

// Unit_Shape, Line_Shape and Sim_Line_Clock_Start must name the same line, or the units would wait
// on a line that nothing drives.
constexpr std::int32_t SIM_LINE = 1;  // the shared line --sim-line wires

int Memories_Parse(const SimOptions& options, SimSetup* setup) {
    for (const auto& text : options.memories) {
        std::vector<unsigned long long> values;
        // The count is tested before the values are indexed. The upper limit also lets
        // Sim_Setup_Apply compare the ID with unit IDs, which share the range 0 to 255.
        if (!Numbers_Parse(text, &values) || values.size() != 2 || values[0] > 255 ||
            values[1] < 1 || values[1] > KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX) {
            return Usage_Error("--sim-memory", text,
                               "UNIT_ID:WORDS with WORDS 1 to " +
                                   std::to_string(KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX));
        }
        setup->memories.emplace_back(values[0], values[1]);
    }
    return EXIT_OK;
}

int Units_Parse(const SimOptions& options, SimSetup* setup) {
    // An empty list is a valid request for no units. Without this return, Split would give one
    // empty part and the option would be refused.
    if (!options.units || options.units->empty()) return EXIT_OK;
    for (const auto& part : Split(*options.units, ',')) {
        unsigned long long id = 0;
        if (!Unsigned_Parse(part, &id) || id > 255) {
            return Usage_Error("--sim-units", *options.units, "unit IDs 0 to 255, as 0,3,7");
        }
        setup->ids.push_back(id);
    }
    return EXIT_OK;
}

// Handles --sim-signal first, then --sim-raw, keeping the order in which each was given;
// Unit_Shape applies them in the same order.
int Signals_Parse(const SimOptions& options, SimSetup* setup) {
    for (const auto& text : options.signals) {
        Signal signal;
        if (!Signal_Parse(text, &signal)) {
            return Usage_Error("--sim-signal", text,
                               "CHANNEL:KIND[:AMPLITUDE_V[:FREQUENCY_HZ[:OFFSET_V]]] with KIND "
                               "sine, square, ramp or noise, or CHANNEL:dc:LEVEL_V");
        }
        setup->signals.push_back(signal);
    }
    for (const auto& text : options.raw_words) {
        const auto parts = Split(text, ':');
        unsigned long long channel = 0, word = 0;
        // The limits make the later casts to uint8_t and uint16_t lossless: 0x10000 is refused
        // here, where the cast would turn it into 0.
        if (parts.size() != 2 || !Unsigned_Parse(parts[0], &channel) || channel > 15 ||
            !Unsigned_Parse(parts[1], &word) || word > 0xFFFF) {
            return Usage_Error("--sim-raw", text, "CHANNEL:WORD, a 16-bit word such as 0x4000");
        }
        setup->raw_words.emplace_back(static_cast<unsigned>(channel), static_cast<unsigned>(word));
    }
    return EXIT_OK;
}

int Triggers_Parse(const SimOptions& options, SimSetup* setup) {
    auto& pulse = setup->pulse;
    if (options.trigger_pulse) {
        if (!Numbers_Parse(*options.trigger_pulse, &pulse) || pulse.empty() || pulse.size() > 2) {
            return Usage_Error("--sim-trigger-pulse", *options.trigger_pulse,
                               "FIRST_SCAN[:WIDTH_SCANS]");
        }
        // A pulse without a width lasts one scan: "100" becomes 100 and 1, so pulse[1] exists
        // wherever pulse is not empty.
        if (pulse.size() == 1) pulse.push_back(1);
    }
    if (options.trigger_train) {
        if (!Numbers_Parse(*options.trigger_train, &setup->train) || setup->train.size() != 3) {
            return Usage_Error("--sim-trigger-train", *options.trigger_train,
                               "FIRST_SCAN:PERIOD_SCANS:WIDTH_SCANS");
        }
    }
    return EXIT_OK;
}

// Covers the options CLI11 has already converted to numbers. Their fields are wider than the
// simulator's parameters, so the ranges must be checked before the casts: a port value of 256
// would arrive as 0.
int Values_Check(const SimOptions& options) {
    if (options.pio_input && (*options.pio_input < 0 || *options.pio_input > 255)) {
        return Usage_Error("--sim-pio-input", std::to_string(*options.pio_input), "0 to 255");
    }
    if ((options.bus_latency_us &&
         (*options.bus_latency_us < 0 || *options.bus_latency_us > 0xFFFFFFFFLL)) ||
        (options.bus_rate && (*options.bus_rate < 0 || *options.bus_rate > 0xFFFFFFFFLL))) {
        return Usage_Error("--sim-bus-latency/--sim-bus-rate", "", "0 to 4294967295");
    }
    return EXIT_OK;
}

// The units present, as (handle, ID). Without --sim-units the default setup
// holds: handles 0 and 1 with IDs 0 and 1.
std::vector<std::pair<int32_t, unsigned long long>> Units_Place(const KorvexApi::Sim& sim,
                                                                const SimOptions& options,
                                                                const SimSetup& setup) {
    if (!options.units) return {{0, 0}, {1, 1}};
    std::vector<std::pair<int32_t, unsigned long long>> units;
    // The default units go first; otherwise they would stay beside the requested ones. An empty
    // --sim-units stops here with no units at all.
    sim.Units_Remove_All();
    // The simulator picks the handle. It is kept with the ID because the control functions take
    // handles while the user's options name IDs.
    for (auto id : setup.ids) units.emplace_back(sim.Unit_Add(static_cast<uint8_t>(id)), id);
    return units;
}

// Applies the parsed options to one unit. Sample memory is not among them: Sim_Setup_Apply sets it
// by the ID in the option.
void Unit_Shape(const KorvexApi::Sim& sim, int32_t handle, const SimOptions& options,
                const SimSetup& setup) {
    for (const auto& s : setup.signals) {
        sim.Unit_Signal_Set(handle, static_cast<uint8_t>(s.channel), s.kind, s.amplitude,
                            s.frequency, s.offset);
    }
    for (const auto& [channel, word] : setup.raw_words) {
        sim.Unit_Raw_Set(handle, static_cast<uint8_t>(channel), static_cast<uint16_t>(word));
    }
    if (options.counter) sim.Unit_Counter_Set(handle, 1);
    if (options.pio_input) sim.Unit_Pio_Input_Set(handle, static_cast<uint8_t>(*options.pio_input));
    if (options.line) {
        // The line's clock and trigger come from Line_Shape and
        // Sim_Line_Clock_Start; the unit's own stay unused.
        sim.Unit_Line_Set(handle, SIM_LINE);
    } else {
        if (options.clock_rate) sim.Unit_Clock_Rate_Set(handle, *options.clock_rate);
        const auto& pulse = setup.pulse;
        const auto& train = setup.train;
        // With both options given, both calls are made, the pulse first.
        if (!pulse.empty()) sim.Unit_Trigger_Pulse(handle, pulse[0], pulse[1]);
        if (!train.empty()) sim.Unit_Trigger_Train(handle, train[0], train[1], train[2]);
    }
    if (options.uncalibrated) {
        // The unit's own block, signature spoilt: the library uses the defaults.
        uint8_t block[KORVEX_CAL_BLOCK_BYTES];
        // The block is read and written back whole, so that the bytes after the first stay as the
        // unit had them.
        sim.Unit_Calibration_Get(handle, block);
        block[0] = 0;
        sim.Unit_Calibration_Set(handle, block, sizeof block);
    }
}

// The shared line's trigger, timed in its clock's edges.
void Line_Shape(const KorvexApi::Sim& sim, const SimSetup& setup) {
    const auto& pulse = setup.pulse;
    const auto& train = setup.train;
    // The line is given trains only, so a pulse goes in as a train of period 0: "100:5" becomes
    // 100, 0, 5.
    if (!pulse.empty()) sim.Line_Trigger_Train(SIM_LINE, pulse[0], 0, pulse[1]);
    if (!train.empty()) sim.Line_Trigger_Train(SIM_LINE, train[0], train[1], train[2]);
}

}  // namespace

// A new option must be added here as well: Sim_Setup_Apply returns early when this is false, so
// the option would do nothing when given alone. Optional fields count by presence, so
// --sim-bus-rate 0 counts too.
bool SimOptions::Any() const {
    return units || !signals.empty() || !raw_words.empty() || counter || trigger_pulse ||
           trigger_train || clock_rate || bus_latency_us || bus_rate || pio_input || uncalibrated ||
           line || !memories.empty();
}

void Sim_Line_Clock_Start(const KorvexApi& api, const SimOptions& options) {
    // Checks the simulator itself, because it can be called whether or not --sim-line was given.
    // Without --sim-clock-rate the line's clock is not started here.
    if (!options.line || !options.clock_rate || !api.sim || !api.sim->Line_Clock_Rate_Set) return;
    api.sim->Line_Clock_Rate_Set(SIM_LINE, *options.clock_rate);
}

int Sim_Setup_Apply(const KorvexApi& api, const SimOptions& options,
                    std::optional<long long> unit_id) {
    // Without any --sim-... option a library with no simulator is fine, so this comes before the
    // test of api.sim.
    if (!options.Any()) return EXIT_OK;
    if (!api.sim) {
        Console_Error("the --sim-... options need the simulated library (--sim); " +
                      api.path.string() + " has no simulator controls");
        return EXIT_USAGE;
    }
    const KorvexApi::Sim& sim = *api.sim;
    SimSetup setup;
    // The parsers share one signature and one SimSetup; the first to fail has already printed its
    // message, and its code is returned.
    for (auto parse : {Units_Parse, Signals_Parse, Triggers_Parse, Memories_Parse}) {
        if (int code = parse(options, &setup); code != EXIT_OK) return code;
    }
    if (int code = Values_Check(options); code != EXIT_OK) return code;
    // The entries for shared lines and sample memory may be absent, so they are tested when an
    // option needs them, still before anything is changed.
    if ((options.line &&
         (!sim.Unit_Line_Set || !sim.Line_Clock_Rate_Set || !sim.Line_Trigger_Train)) ||
        (!options.memories.empty() && !sim.Unit_Sample_Memory_Set)) {
        Console_Error("--sim-line and --sim-memory need a simulator with shared lines; " +
                      api.path.string() + " has none");
        return EXIT_USAGE;
    }

    // From here on the simulator is changed and no step returns an error.
    const auto units = Units_Place(sim, options, setup);
    if (options.bus_latency_us || options.bus_rate) {
        // One call sets both values, so the one not given gets its default: --sim-bus-latency 500
        // alone sends 500 and 40000000. The defaults are also quoted in the help texts of
        // Unit_Options_Add.
        sim.Bus_Timing_Set(static_cast<uint32_t>(options.bus_latency_us.value_or(125)),
                           static_cast<uint32_t>(options.bus_rate.value_or(40000000)));
    }
    if (options.line) Line_Shape(sim, setup);
    // The options shape the units with this ID, or every unit.
    for (const auto& [handle, id] : units) {
        // Comes before the unit_id test because --sim-memory names its own unit: with unit_id 3,
        // "7:1000" still reaches unit 7.
        for (const auto& [memory_id, words] : setup.memories)
            if (memory_id == id) sim.Unit_Sample_Memory_Set(handle, static_cast<uint32_t>(words));
        // A unit_id that matches no unit present shapes none, and the result is still EXIT_OK.
        if (unit_id && static_cast<long long>(id) != *unit_id) continue;
        Unit_Shape(sim, handle, options, setup);
    }
    return EXIT_OK;
}

namespace {

// Shared by both functions below, so that the help lists their options under one heading.
constexpr const char* SIM_GROUP = "Simulated units (with --sim)";

// The units present and what their channels deliver.
void Signal_Options_Add(CLI::App& app, SimOptions* sim) {
    const char* group = SIM_GROUP;
    app.add_option("--sim-units", sim->units,
                   "Units present instead of the default two (IDs 0 and 1), as 0,3,7; '' for none")
        ->type_name("IDS")
        ->group(group);
    // For a vector CLI11 would otherwise take several values after one option; expected(1) takes
    // one each time, and TakeAll collects the repeats.
    app.add_option(
           "--sim-signal", sim->signals,
           "Signal on a channel: CHANNEL:KIND:AMPLITUDE_V[:FREQUENCY_HZ[:OFFSET_V]] with KIND"
           " sine, square, ramp or noise, or CHANNEL:dc:LEVEL_V (repeatable)")
        ->type_name("SIGNAL")
        ->group(group)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--sim-raw", sim->raw_words,
                   "Channel answering with this exact 16-bit word, as CHANNEL:0x4000 (repeatable)")
        ->type_name("CH:WORD")
        ->group(group)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // With 2 positions, scan 2048 at position 1 is word 4097 and reads as code 1.
    app.add_flag(
           "--sim-counter", sim->counter,
           "Counting signal: word w of a run (scan s, position k, w = s*positions + k) reads as"
           " code w mod 4096 in ranges 0 to 6")
        ->group(group);
}

// The external trigger and clock, the bus, the digital input and the
// calibration.
void Unit_Options_Add(CLI::App& app, SimOptions* sim) {
    const char* group = SIM_GROUP;
    app.add_option("--sim-trigger-pulse", sim->trigger_pulse,
                   "External trigger pulse, FIRST_SCAN[:WIDTH_SCANS], in scans from the start")
        ->type_name("FIRST[:WIDTH]")
        ->group(group);
    app.add_option("--sim-trigger-train", sim->trigger_train,
                   "External trigger pulses, FIRST_SCAN:PERIOD_SCANS:WIDTH_SCANS")
        ->type_name("FIRST:PERIOD:WIDTH")
        ->group(group);
    // transform, unlike check, may rewrite the text before CLI11 converts it to the double in
    // clock_rate.
    app.add_option("--sim-clock-rate", sim->clock_rate,
                   "External clock of this many scans per second (for --external-clock)")
        ->type_name("HZ")
        ->transform(Quantity_Check(QuantityUnit::HERTZ))
        ->group(group);
    app.add_flag("--sim-line", sim->line,
                 "Every unit's external clock and trigger inputs on one shared line: "
                 "--sim-clock-rate and --sim-trigger-pulse/-train drive it, timed in its clock's "
                 "edges, and its clock starts once acquire has started its unit or every unit "
                 "of a group (-u 0,1,...)")
        ->group(group);
    app.add_option("--sim-memory", sim->memories,
                   "Sample memory of one unit in words, as UNIT_ID:WORDS (repeatable), so that "
                   "it overflows early")
        ->type_name("ID:WORDS")
        ->group(group)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--sim-bus-latency", sim->bus_latency_us,
                   "Latency of every USB transfer in microseconds (default 125)")
        ->type_name("US")
        ->group(group);
    app.add_option("--sim-bus-rate", sim->bus_rate,
                   "USB transfer rate in bytes per second, 0 for no limit (default 40000000)")
        ->type_name("BYTES_PER_S")
        ->group(group);
    app.add_option("--sim-pio-input", sim->pio_input, "Value on the digital input port, 0 to 255")
        ->type_name("V")
        ->group(group);
    app.add_flag("--sim-uncalibrated", sim->uncalibrated,
                 "Calibration blocks without the \"CAL\" signature, so that the default "
                 "coefficients apply")
        ->group(group);
}

}  // namespace

// CLI11 writes into `sim` while parsing, so it must outlive the parse.
void Sim_Options_Add(CLI::App& app, SimOptions* sim) {
    Signal_Options_Add(app, sim);
    Unit_Options_Add(app, sim);
}

}  // namespace korvex::tool
