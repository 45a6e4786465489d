// SPDX-License-Identifier: MIT
#include "settings_refusal.h"

#include <cstdio>
#include <optional>
#include <regex>
#include <utility>

#include "recording_metadata.h"
#include "trigger_modes.h"

namespace korvex::tool {
namespace {

// What a field's value is, for the user: how it was given and in which units.
enum class FieldKind { COUNT, CHANNEL, RANGE, MODE, LEVEL, POSITION, CLOCK, INTERVAL, SCANS };

// The name is a pointer to a member, so one constant table serves whichever FieldNames a caller
// passes: names.*row.name picks the words. Three rows share the channels member, because the
// count, the channels and the ranges come from one list; kind tells them apart.
struct FieldRow {
    const char* field;  // as Korvex_Settings_Check names it
    FieldKind kind;
    std::string FieldNames::*name;
};

// The one table from the library's fields to what the user calls them.
const FieldRow FIELD_ROWS[] = {
    {"channel_count", FieldKind::COUNT, &FieldNames::channels},
    {"channel", FieldKind::CHANNEL, &FieldNames::channels},
    {"range", FieldKind::RANGE, &FieldNames::channels},
    {"trigger_mode", FieldKind::MODE, &FieldNames::trigger_mode},
    {"trigger_level", FieldKind::LEVEL, &FieldNames::level},
    {"trigger_channel", FieldKind::POSITION, &FieldNames::trigger_position},
    {"clock_source", FieldKind::CLOCK, &FieldNames::clock},
    {"interval_us", FieldKind::INTERVAL, &FieldNames::interval},
    {"pretrigger_count", FieldKind::SCANS, &FieldNames::pretrigger},
    {"sample_count", FieldKind::SCANS, &FieldNames::samples},
};

// Compares whole names, so "channel" does not find the channel_count row. A null result makes
// Settings_Refusal_Translate hand back the library's text as it is.
const FieldRow* Field_Row(const std::string& field) {
    for (const FieldRow& row : FIELD_ROWS) {
        if (field == row.field) return &row;
    }
    return nullptr;
}

// The library's text, taken apart: "<field>[<index>] is <value>; accepted:
// <low>[ to|or <high>]<bound>".
struct LibraryText {
    std::string field;
    // Stays -1 when the text has no [index]; Said_Of then treats the message as naming no list
    // position.
    long long index = -1;
    long long low = 0;
    long long high = 0;
    std::string joint;  // " to ", " or ", or "" for one value
    std::string bound;  // what the bounds depend on, as the library says it
};

// "range[2] is 9; accepted: 0 to 7 here" gives field "range", index 2, low 0, high 7, joint " to "
// and bound " here". The refused value is matched but not kept, since the message takes it from
// the request, in the user's units. Text of another shape gives nullopt.
std::optional<LibraryText> Library_Text_Read(const std::string& text) {
    static const std::regex pattern(
        R"(^([a-z_]+)(?:\[(\d+)\])? is -?\d+; accepted: (-?\d+)(?:( to | or )(-?\d+))?(.*)$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) return std::nullopt;
    LibraryText read;
    read.field = match[1];
    if (match[2].matched) read.index = std::stoll(match[2]);
    read.low = std::stoll(match[3]);
    // A single accepted value becomes a range of one, so code that walks or converts low to high
    // needs no special case.
    read.high = match[5].matched ? std::stoll(match[5]) : read.low;
    read.joint = match[4].matched ? match[4].str() : "";
    read.bound = match[6];
    return read;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        // The search goes on behind the inserted text, so a replacement that contains the searched
        // words is not replaced again.
        at += to.size();
    }
    return text;
}

// The names of the trigger modes low to high, the last two joined by "or".
std::string Mode_Names(long long low, long long high) {
    std::string text;
    for (long long mode = low; mode <= high; ++mode) {
        const char* name = Trigger_Mode_Name(mode);
        // A mode without a name is shown as its number, so the list has no gaps.
        const std::string shown = *name != '\0' ? name : std::to_string(mode);
        // Three modes A, B and C come out as "A, B or C". Empty text is tested first, so a single
        // mode, which is also the last one, gets no joint before it.
        text += (text.empty() ? "" : mode == high ? " or " : ", ") + shown;
    }
    return text;
}

// The bound in the user's words: trigger modes by name, fields by the
// names the user knows them by, a list position said to be one.
std::string Bound_Text(std::string bound, const FieldNames& names, FieldKind kind, bool from_rate) {
    static const std::regex modes(R"(trigger modes (\d+) to (\d+))");
    std::smatch match;
    if (std::regex_search(bound, match, modes)) {
        const std::string named =
            names.trigger_mode + " " + Mode_Names(std::stoll(match[1]), std::stoll(match[2]));
        // The match holds iterators into bound, so everything taken from it must be read before
        // this assignment replaces the string; it is not used afterwards.
        bound = match.prefix().str() + named + match.suffix().str();
        bound = Replaced(bound, " in " + named, " with " + named);
    }
    bound = Replaced(bound, " (a list position)",
                     " (a list position of " + names.channels + ", counted from 0)");
    // The note counts microseconds per position. It gets its unit for an interval and is dropped
    // for a rate, where the limits are shown in hertz.
    if (kind == FieldKind::INTERVAL) {
        bound =
            Replaced(bound, " (10 per position)", from_rate ? "" : " (10 \u00b5s per position)");
    }
    for (const FieldRow& row : FIELD_ROWS) {
        // Limited to the SCANS rows: names such as range and channel are also ordinary words, and
        // replacing them could garble the sentence.
        if (row.kind == FieldKind::SCANS) bound = Replaced(bound, row.field, names.*row.name);
    }
    return bound;
}

std::string Hz_Text(double hz) {
    char text[32];
    // Six significant digits without trailing zeros: 1e6 / 3 is shown as "333333 Hz" and 10 as "10
    // Hz".
    std::snprintf(text, sizeof text, "%.6g Hz", hz);
    return text;
}

std::string Volts_Text(double volts) { return recording::Double_Text(volts) + " V"; }

// "low to high" (or "low or high", or "low") in the field's own numbers.
std::string Accepted_Numbers(const LibraryText& read, const std::string& unit) {
    std::string low = std::to_string(read.low) + unit;
    if (read.joint.empty()) return low;
    return low + read.joint + std::to_string(read.high) + unit;
}

std::string Accepted_Modes(const LibraryText& read) { return Mode_Names(read.low, read.high); }

// What the subject is, its value as given and the values accepted, in the
// user's words and units.
struct Said {
    // Empty means that no wording was found, and the library's own text is used instead.
    std::string subject;
    std::string given;
    std::string accepted;
    std::string after;  // said after the bound
};

Said Level_Said(const LibraryText& read, const std::string& name,
                const AcquisitionRequest& request) {
    // Volts need both the level as the user gave it and the span to convert the limits with; if
    // either is missing, the value and limits are shown as codes.
    if (!request.level_volts || !request.level_span) {
        return {name, std::to_string(request.trigger_level), Accepted_Numbers(read, ""), ""};
    }
    const ranges::RangeSpan& span = *request.level_span;
    double low = ranges::Code_Volts(span, static_cast<int>(read.low));
    double high = ranges::Code_Volts(span, static_cast<int>(read.high));
    // A range may fall as its code rises. If the lowest code is 10 V and the highest -10 V, the
    // swap makes the text read from -10 V to 10 V.
    if (low > high) std::swap(low, high);
    return {name, Volts_Text(*request.level_volts),
            Volts_Text(low) + " to " + Volts_Text(high) + " in range " +
                std::to_string(span.range) + " (" + span.name + ") of list position " +
                std::to_string(request.trigger_channel),
            ""};
}

Said Position_Said(const LibraryText& read, const std::string& name,
                   const AcquisitionRequest& request) {
    Said said{name, std::to_string(request.trigger_channel), Accepted_Numbers(read, ""), ""};
    // The likely mistake: a channel given where a list position is asked for.
    for (std::size_t k = 0; k < request.positions.size(); ++k) {
        // With channels 4 and 5 in the list, a refused position 5 adds "; channel 5 is list
        // position 1". A channel listed twice is reported at its first position, and one not
        // listed adds nothing.
        if (request.positions[k].channel == request.trigger_channel) {
            said.after = "; channel " + std::to_string(request.trigger_channel) +
                         " is list position " + std::to_string(k);
            break;
        }
    }
    return said;
}

Said Interval_Said(const LibraryText& read, const FieldNames& names,
                   const AcquisitionRequest& request) {
    // The refused value is named as the user gave it: an interval in microseconds here, a rate in
    // hertz below.
    if (!request.interval_from_rate) {
        return {names.interval, std::to_string(request.interval_us) + " \u00b5s",
                Accepted_Numbers(read, " \u00b5s"), ""};
    }
    // Rate is the inverse of interval, so the limits trade places: 20 to 1000 µs becomes 1000 Hz
    // to 50000 Hz, with the longest interval giving the lowest rate.
    return {names.rate, Hz_Text(request.rate_hz),
            Hz_Text(1e6 / static_cast<double>(read.high)) + " to " +
                Hz_Text(1e6 / static_cast<double>(read.low)),
            ""};
}

Said Said_Of(const LibraryText& read, const FieldRow& row, const FieldNames& names,
             const AcquisitionRequest& request) {
    const std::string& name = names.*row.name;
    const auto position = [&](const char* what) {
        return "the " + std::string(what) + " of list position " + std::to_string(read.index) +
               " in " + name;
    };
    // The cast turns an index of -1 into a huge number, so k may be used on positions only where
    // listed is true.
    const auto k = static_cast<std::size_t>(read.index);
    const bool listed = read.index >= 0 && k < request.positions.size();
    switch (row.kind) {
        case FieldKind::COUNT:
            return {"the number of list positions in " + name,
                    std::to_string(request.positions.size()), Accepted_Numbers(read, ""), ""};
        case FieldKind::CHANNEL:
            // Leaving the switch returns an empty Said, so a message about a position that the
            // request does not have keeps the library's wording.
            if (!listed) break;
            return {position("channel"), std::to_string(request.positions[k].channel),
                    Accepted_Numbers(read, ""), ""};
        case FieldKind::RANGE:
            if (!listed) break;
            return {position("range"), std::to_string(request.positions[k].range),
                    Accepted_Numbers(read, ""), ""};
        case FieldKind::MODE: {
            const char* given = Trigger_Mode_Name(request.trigger_mode);
            return {name, *given != '\0' ? given : std::to_string(request.trigger_mode),
                    Accepted_Modes(read), ""};
        }
        case FieldKind::LEVEL: return Level_Said(read, name, request);
        case FieldKind::POSITION: return Position_Said(read, name, request);
        case FieldKind::CLOCK:
            return {name, std::to_string(request.clock_source), Accepted_Numbers(read, ""), ""};
        case FieldKind::INTERVAL: return Interval_Said(read, names, request);
        // Two fields share this kind; the row's member pointer tells which of the two counts was
        // refused.
        case FieldKind::SCANS:
            return {name,
                    std::to_string(row.name == &FieldNames::pretrigger ? request.pretrigger_count
                                                                       : request.sample_count),
                    Accepted_Numbers(read, ""), ""};
    }
    return {};
}

}  // namespace

// Library_Text_Read takes the text apart, Field_Row finds what the user calls the field, Said_Of
// words the value and its limits, and Bound_Text words the conditions. A step that finds no match
// returns the library's text unchanged, so the user still sees the reason.
std::string Settings_Refusal_Translate(const std::string& library_text, const FieldNames& names,
                                       const AcquisitionRequest& request) {
    const std::optional<LibraryText> read = Library_Text_Read(library_text);
    if (!read) return library_text;
    const FieldRow* row = Field_Row(read->field);
    if (row == nullptr) return library_text;
    const Said said = Said_Of(*read, *row, names, request);
    if (said.subject.empty()) return library_text;
    // The library's own name stays at the end, index included, as in "(the library's channel[2])",
    // so the message can still be matched to the setting that was checked.
    const std::string field =
        read->field + (read->index >= 0 ? "[" + std::to_string(read->index) + "]" : "");
    return said.subject + " is " + said.given + "; accepted: " + said.accepted +
           Bound_Text(read->bound, names, row->kind, request.interval_from_rate) + said.after +
           " (the library's " + field + ")";
}

// Each result begins with a semicolon or a colon, so it reads on from a sentence the caller has
// already begun.
std::string Settings_Refusal_Explain(const KorvexApi& api, const AcquisitionRequest& request,
                                     const SamplingSettings& settings) {
    // The pointer is null when the loaded library lacks this function, so it must be tested before
    // the call below.
    if (api.Settings_Check == nullptr)
        return "; this library does not name the setting (it has no Korvex_Settings_Check)";
    // The verdict on the settings is separate from the status of the call itself; text is
    // translated only when the call succeeded and the verdict is a refusal.
    uint16_t verdict = KORVEX_STATUS_OK;
    char text[KORVEX_SETTINGS_TEXT_MAX] = {};
    if (api.Settings_Check(&settings, &verdict, text, sizeof text) != KORVEX_STATUS_OK ||
        verdict == KORVEX_STATUS_OK)
        return "; the library's check finds no setting out of range";
    return ": " + Settings_Refusal_Translate(text, request.names, request);
}

}  // namespace korvex::tool
