// SPDX-License-Identifier: MIT
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "commands.h"
#include "console.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "quantity.h"
#include "recording_metadata.h"
#include "standard_output.h"
#include "unit_option.h"
#include "unit_session.h"

namespace korvex::tool {
namespace {

// Channel and range are bytes to the library; a value that does not fit is
// passed as 255, which it refuses like any other value out of range.
uint8_t Byte_From(long long value) {
    // Tested before the cast, which alone would turn 256 into 0, a valid channel, and convert the
    // wrong input.
    return static_cast<uint8_t>((value < 0 || value > 255) ? 255 : value);
}

// The longest single sleep between two looks for a signal, so Ctrl-C is noticed in about 50 ms
// even when conversions are minutes apart.
constexpr auto INTERRUPT_POLL = std::chrono::milliseconds(50);

}  // namespace

// Settles the range choice before the unit is opened, then converts and prints one value at a
// time. A failure therefore leaves the lines already printed, and a count of 0 opens the unit,
// converts nothing and succeeds.
int Sample_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
               const SampleOptions& options) {
    RangeChoice choice;
    if (int code = Range_Choice_Make(values, options.unit, &choice); code != EXIT_OK) {
        return code;
    }
    // A null span means that codes are printed. The range number is not refused here;
    // Single_Sample does that, and its status gives the message.
    const ranges::RangeSpan* span = choice.volts ? choice.Span(options.range) : nullptr;
    UnitSession unit(api, options.unit, simulated);
    if (int code = unit.Open(); code != EXIT_OK) return code;

    // Ctrl-C ends a long series between two conversions, with the status
    // every command that Ctrl-C ends has.
    Interrupt_Watch_Begin();
    const auto every = std::chrono::milliseconds(options.every_ms);
    // The due times are counted from this start on the steady clock, which changes to the system
    // time do not move.
    auto next = std::chrono::steady_clock::now();
    for (long long i = 0; i < options.count; ++i) {
        if (i > 0 && options.every_ms > 0) {
            // Adds to the last due time and not to the present, so the time a conversion takes
            // does not pile up: with 100 ms they are due at 0, 100 and 200 even if each takes 30.
            // After one that takes 250 ms, those already due follow without a wait until the
            // series has caught up.
            next += every;
            // Sleeps in slices, the last one cut short by std::min: a wait of 120 ms goes as 50,
            // 50 and 20.
            while (Interrupt_Signal() == 0 && std::chrono::steady_clock::now() < next) {
                std::this_thread::sleep_until(
                    std::min(next, std::chrono::steady_clock::now() + INTERRUPT_POLL));
            }
        }
        // Outside the wait, so that a series with no interval can be stopped too, and before the
        // conversion, so that a signal during the wait starts no further one.
        if (Interrupt_Signal() != 0) return Interrupt_Exit_Code();
        int16_t code = 0;
        const uint16_t status = api.Single_Sample(unit.Id(), Byte_From(options.channel),
                                                  Byte_From(options.range), &code);
        if (status != KORVEX_STATUS_OK) {
            std::string text = "cannot convert channel " + std::to_string(options.channel) +
                               " in range " + std::to_string(options.range) + ": " +
                               api.Describe(status);
            if (status == KORVEX_STATUS_BAD_PARAMETER) {
                text += "; channels are 0 to 15, ranges 0 to 13";
            }
            Console_Error(text);
            return Status_Exit_Code(status);
        }
        const std::string line =
            span != nullptr ? recording::Double_Text(ranges::Code_Volts(*span, code)) + " V\n"
                            : std::to_string(code) + "\n";
        // Each line is written before the next conversion starts, so an output failure ends the
        // series at once.
        if (int written = Stdout_Write(line); written != EXIT_OK) return written;
        // A reader that closed the pipe, as `head` does, ends the series early but counts as
        // success.
        if (Stdout_Reader_Gone()) return EXIT_OK;
    }
    return EXIT_OK;
}

namespace {

// Holds the parsed options between Add and Run. The defaults that capture_default_str shows in the
// help are read from options_ when Add runs, so they must be set by then.
class SampleCommand final : public UnitCommand<SampleOptions> {
public:
    CLI::App* Add(CLI::App& app, const CommandHelp& help) override {
        CLI::App* command = app.add_subcommand(
            "sample", "Single conversions, printed one per line: volts (\"1.25 V\") with a "
                      "range table, else codes 0 to 4095");
        Unit_Option_Add(command, &options_.unit);
        command->add_option("--channel", options_.channel, "Input channel, 0 to 15")
            ->type_name("C")
            ->required();
        command->add_option("--range", options_.range, "Input range, 0 to 13")
            ->type_name("R")
            ->capture_default_str();
        command->add_option("--count", options_.count, "Number of conversions")
            ->type_name("K")
            ->capture_default_str()
            ->check(CLI::NonNegativeNumber);
        // --every, the earlier spelling, still works.
        command
            ->add_option("--every-ms,--every", options_.every_ms,
                         "Milliseconds from one conversion to the next")
            ->type_name("MS")
            ->capture_default_str()
            ->transform(Quantity_Check(QuantityUnit::MILLISECONDS, true))
            ->check(CLI::NonNegativeNumber);
        command->footer(help.global_note +
                        "\nExamples:\n  korvex --sim sample --channel 0\n"
                        "  korvex sample --channel 5 --range 9 --count 10 --every-ms 500\n\n" +
                        help.exit_statuses);
        return command;
    }

    int Run(const CommandContext& context) override {
        return Sample_Run(*context.api, context.simulated, *context.values, options_);
    }
};

}  // namespace

std::unique_ptr<Command> Sample_Command_Make() { return std::make_unique<SampleCommand>(); }

}  // namespace korvex::tool
