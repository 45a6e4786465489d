/* SPDX-License-Identifier: MIT */
// Numbers that carry a unit on the command line: a rate as 2000, 1k, 5kHz or
// "2.5 kHz"; a time as 1.5 (in the option's own unit), 500ms, 1.5s or 2min;
// volts as 2.5V or 500mV.
// Every option with a unit reads its text here, so that each takes the same
// suffixes and refuses a wrong one with the same words.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace korvex::tool {

// The unit an option's value is kept in; a bare number is in this unit.
enum class QuantityUnit { HERTZ, SECONDS, MILLISECONDS, MICROSECONDS, VOLTS };

// The value of `text` in `unit`: a finite number, optionally followed
// (spaces allowed) by a suffix of the unit's kind: Hz, kHz, MHz, mHz and
// the bare prefixes k and M for a rate; h, min, s, ms, us (or µs) for a
// time; V (or v), mV, uV (or µV) for volts. Nothing, with the reason in
// `error`, for any other text.
std::optional<double> Quantity_Parse(std::string_view text, QuantityUnit unit, std::string* error);

// The transform of an option with a unit: rewrites its text to the plain
// number in `unit` that the option's type reads (a whole number for an
// integer option, `whole`), or refuses the text; CLI11 names the option.
const CLI::Validator& Quantity_Check(QuantityUnit unit, bool whole = false);

// The unit's symbol as messages print it: "Hz", "s", "ms", "µs", "V".
const char* Quantity_Symbol(QuantityUnit unit);

}  // namespace korvex::tool
