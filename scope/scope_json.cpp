// SPDX-License-Identifier: MIT
#include "scope_json.h"

#include <cstdio>

#include "trigger_modes.h"

namespace korvex::scope {
namespace {

void Number(std::string* out, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    *out += text;
}

const std::optional<ranges::RangeSpan>& Scale_Of(const ScopeStatus& status, std::size_t k) {
    static const std::optional<ranges::RangeSpan> NONE;
    return k < status.scales.size() ? status.scales[k] : NONE;
}

void Value(std::string* out, int16_t code, const std::optional<ranges::RangeSpan>& scale) {
    if (scale) {
        Number(out, ranges::Code_Volts(*scale, code));
    } else {
        *out += std::to_string(code);
    }
}

// The modes the page offers, from the tool's table: the same in every
// status, made once.
const std::string& Trigger_Modes_Json() {
    static const std::string json = [] {
        std::string out = "[";
        for (const tool::TriggerModeRow& row : tool::Trigger_Modes()) {
            if (out.size() > 1) out += ",";
            out += "{\"name\":" + Json_Quote(row.name) +
                   ",\"level\":" + (row.takes_level ? "true" : "false") +
                   ",\"about\":" + Json_Quote(row.about) + "}";
        }
        return out + "]";
    }();
    return json;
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
    if (status.external_clock || status.interval_us <= 0) {
        out += "null";
    } else {
        Number(&out, 1e6 / static_cast<double>(status.interval_us));
    }
    out += ",\"clock\":" + Json_Quote(status.external_clock ? "external" : "internal");
    out += ",\"scans\":" + std::to_string(status.scans);
    out += ",\"sample_count\":" + std::to_string(status.sample_count);
    out += ",\"trigger\":{\"mode\":" + Json_Quote(status.trigger) +
           ",\"level\":" + std::to_string(status.level) +
           ",\"pretrigger\":" + std::to_string(status.pretrigger) +
           ",\"position\":" + std::to_string(status.trigger_position) + "}";
    out += ",\"trigger_modes\":" + Trigger_Modes_Json();
    out += ",\"positions\":[";
    for (std::size_t k = 0; k < status.positions.size(); ++k) {
        const auto& position = status.positions[k];
        const auto& scale = Scale_Of(status, k);
        if (k > 0) out += ",";
        out += "{\"name\":" +
               Json_Quote("ch" + std::to_string(position.channel) + "_r" +
                          std::to_string(position.range)) +
               ",\"channel\":" + std::to_string(position.channel) +
               ",\"range\":" + std::to_string(position.range) +
               ",\"values\":" + Json_Quote(scale ? "volts" : "codes");
        if (scale) {
            out += ",\"range_name\":" + Json_Quote(scale->name);
            out += ",\"volts_at_code_0\":";
            Number(&out, scale->volts_at_code_0);
            out += ",\"volts_at_code_4095\":";
            Number(&out, scale->volts_at_code_4095);
        }
        out += "}";
    }
    return out + "]}";
}

std::string Frame_Json(const ScopeFrame& frame, const ScopeStatus& status) {
    const int64_t width = frame.scans_per_column;
    const int ppc = width > 1 ? 2 : 1;
    const double per_scan =
        status.external_clock || status.interval_us <= 0 ? 1.0 : status.interval_us * 1e-6;
    const int64_t first_column =
        frame.traces.empty() || frame.traces[0].empty() ? 0 : frame.traces[0].front().index;
    std::string out = "{\"run\":" + std::to_string(frame.run);
    out += ",\"x_unit\":" + Json_Quote(status.external_clock ? "scan" : "s");
    out += ",\"ppc\":" + std::to_string(ppc);
    out += ",\"scans_per_column\":" + std::to_string(width);
    out += ",\"x0\":";
    Number(&out, static_cast<double>(first_column * width - frame.trigger_index) * per_scan);
    out += ",\"dx\":";
    Number(&out, static_cast<double>(width) * per_scan);
    out += ",\"window\":";
    Number(&out, static_cast<double>(frame.window_scans) * per_scan);
    out += ",\"traces\":[";
    for (std::size_t k = 0; k < frame.traces.size(); ++k) {
        if (k > 0) out += ",";
        out += "[";
        const auto& scale = Scale_Of(status, k);
        bool first = true;
        for (const Column& column : frame.traces[k]) {
            if (!first) out += ",";
            first = false;
            Value(&out, column.first, scale);
            if (ppc == 2) {
                out += ",";
                Value(&out, column.second, scale);
            }
        }
        out += "]";
    }
    return out + "]}";
}

}  // namespace korvex::scope
