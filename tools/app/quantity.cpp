// SPDX-License-Identifier: MIT
#include "quantity.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <utility>

namespace korvex::tool {
namespace {

// Turns text such as "5kHz" into a number in the unit an option is kept in. Quantity_Parse reads
// the number, finds the suffix in the table for the unit's kind, and scales first to the base unit
// and then to the option's unit. Quantity_Check wraps this in CLI11 validators that replace the
// option's text with the plain number, so that the option's type reads it without knowing of
// units. Both report a refusal as text instead of throwing.
struct Suffix {
    std::string_view text;
    double factor;  // one of it in the kind's base unit: Hz, s or V
};

// Case matters where it tells milli from mega; "hz" and "HZ" are taken as
// Hz, since no other unit is meant by them.
constexpr std::array<Suffix, 11> RATE_SUFFIXES{{{"Hz", 1.0},
                                                {"hz", 1.0},
                                                {"HZ", 1.0},
                                                {"k", 1e3},
                                                {"K", 1e3},
                                                {"kHz", 1e3},
                                                {"khz", 1e3},
                                                {"KHz", 1e3},
                                                {"M", 1e6},
                                                {"MHz", 1e6},
                                                {"mHz", 1e-3}}};

// Suffixes are compared as exact text, so "us" and the form with the micro sign each need an
// entry.
constexpr std::array<Suffix, 6> TIME_SUFFIXES{
    {{"h", 3600.0}, {"min", 60.0}, {"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"\u00b5s", 1e-6}}};

constexpr std::array<Suffix, 6> VOLT_SUFFIXES{
    {{"V", 1.0}, {"v", 1.0}, {"mV", 1e-3}, {"mv", 1e-3}, {"uV", 1e-6}, {"\u00b5V", 1e-6}}};

// The suffixes of the kind `unit` is of.
std::span<const Suffix> Suffixes(QuantityUnit unit) {
    switch (unit) {
        case QuantityUnit::HERTZ: return RATE_SUFFIXES;
        case QuantityUnit::VOLTS: return VOLT_SUFFIXES;
        // The three time units share one table; they differ only in Base_In.
        default: return TIME_SUFFIXES;
    }
}

const char* Kind_Name(QuantityUnit unit) {
    switch (unit) {
        case QuantityUnit::HERTZ: return "of rate";
        case QuantityUnit::VOLTS: return "of voltage";
        default: return "of time";
    }
}

// One of the kind's base unit (Hz or s) in `unit`.
double Base_In(QuantityUnit unit) {
    switch (unit) {
        case QuantityUnit::HERTZ:
        case QuantityUnit::VOLTS:
        case QuantityUnit::SECONDS: return 1.0;
        case QuantityUnit::MILLISECONDS: return 1e3;
        case QuantityUnit::MICROSECONDS: return 1e6;
    }
    return 1.0;
}

std::string Examples(QuantityUnit unit) {
    if (unit == QuantityUnit::HERTZ) return "a rate in Hz, as 2000, 2k, 5kHz or 0.5MHz";
    if (unit == QuantityUnit::VOLTS) return "volts, as 2.5V or 500mV";
    return std::string("a time, as 1.5 (") + Quantity_Symbol(unit) +
           "), 1.5s, 500ms, 250us or 2min";
}

// The shortest text that reads back as the same double.
std::string Number_Text(double value) {
    // The shortest form of a double takes at most 24 characters. to_chars writes no terminating
    // null, so the string is built from the end it returns.
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

const char* Quantity_Symbol(QuantityUnit unit) {
    switch (unit) {
        case QuantityUnit::HERTZ: return "Hz";
        case QuantityUnit::SECONDS: return "s";
        case QuantityUnit::MILLISECONDS: return "ms";
        case QuantityUnit::MICROSECONDS: return "\u00b5s";
        case QuantityUnit::VOLTS: return "V";
    }
    return "";
}

std::optional<double> Quantity_Parse(std::string_view text, QuantityUnit unit, std::string* error) {
    const std::string_view whole = Trim(text);
    const char* begin = whole.data();
    const char* end = begin + whole.size();
    // from_chars accepts a leading minus but not a plus, so the plus is skipped here.
    if (begin != end && *begin == '+') ++begin;
    double number = 0.0;
    const auto [rest, ec] = std::from_chars(begin, end, number);
    // A number beyond the range of double, such as 1e999, also sets ec and is refused here.
    if (ec != std::errc() || begin == end) {
        *error = "\"" + std::string(text) + "\" is not " + Examples(unit);
        return std::nullopt;
    }
    // from_chars reads "inf" and "nan" as numbers, so they have to be refused separately.
    if (!std::isfinite(number)) {
        *error = "\"" + std::string(text) + "\" is not a finite number";
        return std::nullopt;
    }
    // What follows the number is trimmed again, which is what allows the space in "2.5 kHz".
    const std::string_view suffix =
        Trim(std::string_view(rest, static_cast<std::size_t>(end - rest)));
    // A bare number is already in `unit` and must not be scaled: for milliseconds "1.5" stays 1.5,
    // while "1.5s" becomes 1500.
    if (suffix.empty()) return number;
    const Suffix* found = nullptr;
    for (const Suffix& s : Suffixes(unit)) {
        if (s.text == suffix) found = &s;
    }
    if (found == nullptr) {
        *error = "\"" + std::string(text) + "\": \"" + std::string(suffix) + "\" is not a unit " +
                 Kind_Name(unit) + "; give " + Examples(unit);
        return std::nullopt;
    }
    // By way of the base unit: "2min" in milliseconds is 2 * 60 * 1e3 = 120000.
    const double value = number * found->factor * Base_In(unit);
    // A finite number can still overflow when scaled, as 1e308h does in seconds.
    if (!std::isfinite(value)) {
        *error = "\"" + std::string(text) + "\" is not a finite number";
        return std::nullopt;
    }
    return value;
}

const CLI::Validator& Quantity_Check(QuantityUnit unit, bool whole) {
    // One validator per unit and integer-ness, made once: CLI11 keeps a copy
    // in each option anyway.
    static const auto make = [](QuantityUnit u, bool w) {
        // The unit and the flag are captured by value, because the validator outlives this call.
        // CLI11 takes a returned text as the refusal and an empty one as acceptance.
        return CLI::Validator(
            [u, w](std::string& text) -> std::string {
                std::string error;
                const std::optional<double> value = Quantity_Parse(text, u, &error);
                if (!value) return error;
                // The bound lies just below 2^63, about 9.22e18, so the cast to long long further
                // down stays in range. "1.5ms" for a whole number of milliseconds is refused here.
                if (w && (*value != std::trunc(*value) || std::fabs(*value) > 9e18)) {
                    return "\"" + text + "\" is " + Number_Text(*value) + " " + Quantity_Symbol(u) +
                           ", not a whole number of " + Quantity_Symbol(u);
                }
                // CLI11 passes the text by reference and converts what is left in it: "2k" becomes
                // "2000" for an integer option in Hz.
                text = w ? std::to_string(static_cast<long long>(*value)) : Number_Text(*value);
                return {};
            },
            "", std::string("QUANTITY_") + Quantity_Symbol(u));
    };
    // Built on the first call and unchanged afterwards, so the references handed out stay valid.
    static const std::map<std::pair<QuantityUnit, bool>, CLI::Validator> checks = [&] {
        std::map<std::pair<QuantityUnit, bool>, CLI::Validator> all;
        for (QuantityUnit u :
             {QuantityUnit::HERTZ, QuantityUnit::SECONDS, QuantityUnit::MILLISECONDS,
              QuantityUnit::MICROSECONDS, QuantityUnit::VOLTS}) {
            all.emplace(std::pair{u, false}, make(u, false));
            all.emplace(std::pair{u, true}, make(u, true));
        }
        return all;
    }();
    // at() throws for a unit missing from the list above, so a new QuantityUnit has to be added
    // there too.
    return checks.at({unit, whole});
}

}  // namespace korvex::tool
