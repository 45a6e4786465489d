// SPDX-License-Identifier: MIT
#include "trace_log.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace korvex::tool {
namespace {

// The time of day in UTC, to the microsecond, from ns since 1970.
std::string Utc_Time_Of_Day(int64_t ns) {
    const int64_t us = ns / 1000;
    const int64_t day_us = ((us % 86400000000LL) + 86400000000LL) % 86400000000LL;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06d", static_cast<int>(day_us / 3600000000LL),
                  static_cast<int>(day_us / 60000000LL % 60),
                  static_cast<int>(day_us / 1000000 % 60), static_cast<int>(day_us % 1000000));
    return text;
}

// The library's status texts, for the hook: it may be called while the tool
// winds down, so it holds on to nothing of the command's own.
decltype(&Korvex_Status_Text) g_status_text = nullptr;

void Line_Print(const KorvexTraceRecord* record, void*) {
    // One call per line, so that lines from the worker's thread and the
    // tool's own stay whole.
    const std::string line = Trace_Line(*record, g_status_text) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

bool Trace_Wanted_By_Environment() {
    const char* value = std::getenv("KORVEX_LOG");
    if (value == nullptr) return false;
    std::string level = value;
    std::transform(level.begin(), level.end(), level.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return level == "debug";
}

std::string Trace_Line(const KorvexTraceRecord& r, decltype(&Korvex_Status_Text) status_text) {
    char head[96];
    std::snprintf(head, sizeof head, "cmd 0x%02X wrote %u/%u read %u/%u", r.command,
                  static_cast<unsigned>(r.written_bytes), static_cast<unsigned>(r.request_bytes),
                  static_cast<unsigned>(r.reply_bytes), static_cast<unsigned>(r.reply_bytes_asked));
    std::string line =
        "korvex: trace: " + Utc_Time_Of_Day(r.start_time_ns) + " " +
        (r.unit_id < 0 ? std::string("probe") : "unit " + std::to_string(r.unit_id)) + " " + head;
    if (!r.reply_bytes_known) line += "?";
    line +=
        r.status == KORVEX_STATUS_OK ? " ok" : " failed: " + Status_Describe(status_text, r.status);
    if (r.gone) line += ", device gone";
    if (r.discarded_bytes > 0)
        line += ", " + std::to_string(r.discarded_bytes) + " bytes discarded";
    char took[32];
    std::snprintf(took, sizeof took, " %.3f ms", static_cast<double>(r.duration_ns) / 1e6);
    return line + took;
}

void Trace_Log_Install(const KorvexApi& api) {
    if (api.Trace_Set == nullptr) {
        Console_Warning(api.path.string() + " has no trace hook (Korvex_Trace_Set): no trace");
        return;
    }
    g_status_text = api.Status_Text;
    api.Trace_Set(&Line_Print, nullptr);
}

}  // namespace korvex::tool
