// SPDX-License-Identifier: MIT
#include "scope_json.h"

#include <cmath>
#include <cstdio>

namespace korvex::scope {
namespace {

// Turns a scope's status and frames into the JSON text the page reads. Status_Json and
// Frame_Json_Append each open an object, append its members to one string and close it. View_Json,
// Positions_Json and Measures_Json begin with a comma, so they may be called only once a first
// member is written. The list position k ties the parts together: positions, scales, traces and
// measures are matched by it.
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// JSON has no NaN or infinity, so both become null; Measures_Json passes NAN to say a value is
// unknown. At most seven significant digits are kept, so 0.1 + 0.2 is written as 0.3, and the text
// fits well within the 32 bytes.
void Number(std::string* out, double value) {
    if (!std::isfinite(value)) {
        *out += "null";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    *out += text;
}

// A position beyond the scales counts as one without volts. NONE is static because a reference is
// returned: a local would be gone by the time the caller reads it.
const std::optional<ranges::RangeSpan>& Scale_Of(const ScopeStatus& status, std::size_t k) {
    static const std::optional<ranges::RangeSpan> NONE;
    return k < status.scales.size() ? status.scales[k] : NONE;
}

// Offset and volts per code. A range from -10 V at code 0 to 10 V at code 4095 gives {-10, 20 /
// 4095}, about 4.884 mV a code; the divisor is 4095 because 4096 codes have 4095 steps between
// them.
VoltsScale Volts_Of(const std::optional<ranges::RangeSpan>& scale) {
    if (!scale) return {};
    return {scale->volts_at_code_0, (scale->volts_at_code_4095 - scale->volts_at_code_0) / 4095.0};
}

// The factor 1.0 leaves counts in scans when no usable interval is known; an interval of 20 us
// gives 0.00002.
double Seconds_Per_Scan(const ScopeStatus& status) {
    return status.external_clock || status.interval_us <= 0 ? 1.0 : status.interval_us * 1e-6;
}

// Clamped to 0..4095 first, since a negative or larger code would index past the alphabet. Code
// 2741 is 42 * 64 + 53, so it becomes characters 42 and 53, "q1".
void Code(std::string* out, int16_t code) {
    const int value = code < 0 ? 0 : (code > 4095 ? 4095 : code);
    *out += BASE64[value >> 6];
    *out += BASE64[value & 63];
}

void View_Json(std::string* out, const ScopeStatus& status) {
    const ViewSettings& view = status.view;
    // A negative position turns into a huge index in the cast, which Scale_Of answers with no
    // scale.
    const auto& scale = Scale_Of(status, static_cast<std::size_t>(view.position));
    *out += ",\"view\":{\"sweep\":" + Json_Quote(Sweep_Name(view.sweep));
    *out += ",\"edge\":" + Json_Quote(Edge_Name(view.edge));
    *out += ",\"level\":";
    // Volts where the watched position has a scale, else the bare code; level_code carries the
    // code in both cases.
    Number(out, scale ? ranges::Code_Volts(*scale, view.level) : view.level);
    *out += ",\"level_code\":" + std::to_string(view.level);
    *out += ",\"position\":" + std::to_string(view.position);
    *out += ",\"holdoff_s\":";
    Number(out, static_cast<double>(view.holdoff_scans) * Seconds_Per_Scan(status));
    *out += ",\"pre_percent\":";
    Number(out, view.pre * 100.0);
    *out += ",\"state\":" + Json_Quote(status.sweep_state);
    *out += ",\"captures\":" + std::to_string(status.captures) + "}";
}

void Positions_Json(std::string* out, const ScopeStatus& status) {
    *out += ",\"positions\":[";
    std::string channels;
    for (std::size_t k = 0; k < status.positions.size(); ++k) {
        const auto& position = status.positions[k];
        const auto& scale = Scale_Of(status, k);
        const std::string pair =
            std::to_string(position.channel) + ":" + std::to_string(position.range);
        // Collects the list in the CH:RANGE,... form that AcquisitionChange takes, such as
        // "0:1,3:2" for channel 0 on range 1 and channel 3 on range 2.
        channels += (k > 0 ? "," : "") + pair;
        if (k > 0) *out += ",";
        *out += "{\"name\":" +
                Json_Quote("ch" + std::to_string(position.channel) + "_r" +
                           std::to_string(position.range)) +
                ",\"channel\":" + std::to_string(position.channel) +
                ",\"range\":" + std::to_string(position.range) +
                ",\"values\":" + Json_Quote(scale ? "volts" : "codes");
        // These three members exist only for a position with a scale, so a reader must look at
        // "values" before using them.
        if (scale) {
            *out += ",\"range_name\":" + Json_Quote(scale->name);
            *out += ",\"volts_at_code_0\":";
            Number(out, scale->volts_at_code_0);
            *out += ",\"volts_at_code_4095\":";
            Number(out, scale->volts_at_code_4095);
        }
        *out += "}";
    }
    *out += "],\"channels\":" + Json_Quote(channels);
    *out += ",\"ranges\":[";
    for (std::size_t r = 0; r < status.range_table.size(); ++r) {
        const auto& span = status.range_table[r];
        if (r > 0) *out += ",";
        *out +=
            "{\"range\":" + std::to_string(span.range) + ",\"name\":" + Json_Quote(span.name) + "}";
    }
    *out += "]";
}

void Measures_Json(std::string* out, const ScopeFrame& frame, const ScopeStatus& status) {
    *out += ",\"measures\":[";
    const double per_scan = Seconds_Per_Scan(status);
    for (std::size_t k = 0; k < frame.measures.size(); ++k) {
        const TraceMeasures& m = frame.measures[k];
        const TraceVolts v = Measures_Volts(m, Volts_Of(Scale_Of(status, k)));
        // The comma goes out before the test for an empty measure, so that a null entry is
        // separated like the others.
        if (k > 0) *out += ",";
        // A position without scans still takes its place as null; leaving it out would shift the
        // later measures onto the wrong positions.
        if (m.scans == 0) {
            *out += "null";
            continue;
        }
        *out += "{\"min\":";
        Number(out, v.min);
        *out += ",\"max\":";
        Number(out, v.max);
        *out += ",\"pp\":";
        Number(out, v.peak_to_peak);
        *out += ",\"mean\":";
        Number(out, v.mean);
        *out += ",\"rms\":";
        Number(out, v.rms);
        *out += ",\"period\":";
        // The period is counted in scans: 250 scans at 4 us give 0.001 s and a frequency of 1000
        // Hz. Without a period both members are null.
        Number(out, m.period_scans ? *m.period_scans * per_scan : NAN);
        *out += ",\"frequency\":";
        Number(out, m.period_scans ? 1.0 / (*m.period_scans * per_scan) : NAN);
        *out += "}";
    }
    *out += "]";
}

}  // namespace

const char* Run_State_Name(RunState state) {
    switch (state) {
        case RunState::Stopped: return "stopped";
        case RunState::Waiting: return "waiting";
        case RunState::Triggered: return "triggered";
        case RunState::Ended: return "ended";
        case RunState::Failed: return "failed";
    }
    // Reached only by a value that is none of the enumerators, as a cast could make.
    return "stopped";
}

std::string Json_Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string Status_Json(const ScopeStatus& status) {
    std::string out = "{\"run\":" + std::to_string(status.run);
    out += ",\"controls\":" + std::string(status.controls ? "true" : "false");
    out += ",\"gaps\":" + std::to_string(status.gaps);
    out += ",\"state\":" + Json_Quote(Run_State_Name(status.state));
    out += ",\"message\":" + Json_Quote(status.message);
    out += ",\"overflow\":" + std::string(status.overflow ? "true" : "false");
    out += ",\"rate_hz\":";
    Number(&out, status.rate_hz);
    out += ",\"set_rate_hz\":";
    // The test also keeps the division below from a zero interval. An interval of 10 us gives
    // 100000 Hz, the rate asked for, as against the measured rate_hz.
    if (status.external_clock || status.interval_us <= 0) {
        out += "null";
    } else {
        Number(&out, 1e6 / static_cast<double>(status.interval_us));
    }
    out += ",\"clock\":" + Json_Quote(status.external_clock ? "external" : "internal");
    out += ",\"scans\":" + std::to_string(status.scans);
    out += ",\"sample_count\":" + std::to_string(status.sample_count);
    out += ",\"window_s\":";
    Number(&out, status.window_s);
    View_Json(&out, status);
    Positions_Json(&out, status);
    return out + "}";
}

void Frame_Json_Append(std::string* text, const ScopeFrame& frame, const ScopeStatus& status) {
    const int64_t width = frame.scans_per_column;
    // A column of a single scan has one value to show, so only its first code is sent; wider
    // columns send first and second. The loop over the columns below must agree with this, as the
    // page places points by ppc.
    const int ppc = width > 1 ? 2 : 1;
    const double per_scan = Seconds_Per_Scan(status);
    // The traces share the same columns, so the first trace's first index serves them all; a frame
    // without columns starts at 0.
    const int64_t first_column =
        frame.traces.empty() || frame.traces[0].empty() ? 0 : frame.traces[0].front().index;
    std::string& out = *text;
    // Two characters a point, and the rest: one allocation at most.
    std::size_t points = 0;
    for (const auto& trace : frame.traces) points += trace.size() * static_cast<std::size_t>(ppc);
    out.reserve(out.size() + 2 * points + 160 * frame.traces.size() + 256);
    out += "{\"run\":" + std::to_string(frame.run);
    out += ",\"x_unit\":" + Json_Quote(status.external_clock ? "scan" : "s");
    out += ",\"ppc\":" + std::to_string(ppc);
    out += ",\"scans_per_column\":" + std::to_string(width);
    out += ",\"triggered\":";
    out += frame.triggered ? "true" : "false";
    out += ",\"x0\":";
    // Subtracted as integers before the conversion, so large scan numbers lose no precision. First
    // column -3, width 100 and origin 0 make -300 scans, or -0.003 s at 10 us.
    Number(&out, static_cast<double>(first_column * width - frame.origin_column_scan) * per_scan);
    out += ",\"dx\":";
    Number(&out, static_cast<double>(width) * per_scan);
    out += ",\"window\":";
    Number(&out, static_cast<double>(frame.window_scans) * per_scan);
    out += ",\"breaks\":[";
    for (std::size_t b = 0; b < frame.breaks.size(); ++b) {
        if (b > 0) out += ',';
        out += std::to_string(frame.breaks[b]);
    }
    out += "],\"traces\":[";
    for (std::size_t k = 0; k < frame.traces.size(); ++k) {
        if (k > 0) out += ",";
        out += "\"";
        // The codes need no Json_Quote: the alphabet holds neither a quote nor a backslash.
        for (const Column& column : frame.traces[k]) {
            Code(&out, column.first);
            if (ppc == 2) Code(&out, column.second);
        }
        out += "\"";
    }
    out += "]";
    Measures_Json(&out, frame, status);
    out += "}";
}

}  // namespace korvex::scope
