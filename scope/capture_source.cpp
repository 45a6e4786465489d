// SPDX-License-Identifier: MIT
#include "capture_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "acquisition_settings.h"
#include "range_choice.h"
#include "recording_setup.h"
#include "sample_writer.h"
#include "trigger_modes.h"

namespace korvex::scope {
namespace {

// The window's scans for all positions together, at most: twice this is
// held (the capture keeps two windows), 64 MiB of codes.
constexpr int64_t WINDOW_SAMPLES_MAX = 16 * 1024 * 1024;
// The holdoff message in View_Judge spells this limit out as 3600 s, so the two must change
// together.
constexpr double HOLDOFF_MAX_S = 3600.0;

// Gives, for example, "2 (ch5, ±10 V)", or "2 (ch5)" without a scale. k must be a valid index into
// positions; scales may be shorter.
std::string Position_Text(const ScopeStatus& status, std::size_t k) {
    const auto& p = status.positions[k];
    std::string text = std::to_string(k) + " (ch" + std::to_string(p.channel);
    if (k < status.scales.size() && status.scales[k]) text += ", " + status.scales[k]->name;
    return text + ")";
}

// The level in the watched position's units as a code.
bool Level_Take(const ScopeStatus& status, int position, double level, int* code,
                std::string* error) {
    // A position beyond the end of scales counts as one without a range table. The conditional
    // yields a temporary, which the reference keeps alive to the end of the function.
    const auto& scale = static_cast<std::size_t>(position) < status.scales.size()
                            ? status.scales[static_cast<std::size_t>(position)]
                            : std::nullopt;
    if (!std::isfinite(level)) {
        *error = "trigger level: not a number";
        return false;
    }
    // With a range table the level is in volts and goes to the nearest code, so one less than half
    // a step outside the printed limits is still taken.
    if (scale) {
        const auto found = ranges::Volts_Code(*scale, level);
        if (!found) {
            *error = "trigger level: " + Number_Text(level) + " V is outside the range of list " +
                     "position " + Position_Text(status, static_cast<std::size_t>(position)) +
                     "; accepted: " + Number_Text(ranges::Span_Low(*scale)) + " V to " +
                     Number_Text(ranges::Span_High(*scale)) + " V";
            return false;
        }
        *code = *found;
        return true;
    }
    // Without a range table the level is itself a code. A fraction such as 2048.5 is refused
    // rather than rounded.
    if (level < 0 || level > ranges::CODE_MAX || level != std::floor(level)) {
        *error = "trigger level: " + Number_Text(level) +
                 " is not a code of this position, which has no range table; accepted: whole "
                 "codes 0 to 4095";
        return false;
    }
    *code = static_cast<int>(level);
    return true;
}

// Writes each accepted setting into *view as it goes, so after a false return *view may be partly
// changed. The caller must pass a copy and drop it on failure, as View_Change does.
bool View_Judge(const ScopeStatus& status, const ViewChange& change, double per_scan,
                ViewSettings* view, std::string* error) {
    if (change.sweep) {
        const auto sweep = Sweep_From_Name(*change.sweep);
        if (!sweep) {
            *error =
                "sweep: " + *change.sweep + " is not a mode; accepted: auto, normal, single, roll";
            return false;
        }
        view->sweep = *sweep;
    }
    if (change.edge) {
        const auto edge = Edge_From_Name(*change.edge);
        if (!edge) {
            *error = "trigger edge: " + *change.edge + " is not an edge; accepted: rising, falling";
            return false;
        }
        view->edge = *edge;
    }
    const long long count = static_cast<long long>(status.positions.size());
    // The position is settled before the level, because Level_Take reads the level in the units of
    // view->position, which may be the one just chosen.
    if (change.position) {
        if (*change.position < 0 || *change.position >= count) {
            std::string list;
            for (std::size_t k = 0; k < status.positions.size(); ++k) {
                list += (k > 0 ? ", " : "") + Position_Text(status, k);
            }
            *error = "trigger position: " + std::to_string(*change.position) +
                     " is not on the list; accepted: " + list;
            return false;
        }
        view->position = static_cast<int>(*change.position);
    }
    if (change.level && !Level_Take(status, view->position, *change.level, &view->level, error)) {
        return false;
    }
    if (change.holdoff_s) {
        // Written as a negated "inside the limits" so that NaN, for which both comparisons are
        // false, is refused too. The percentage below is tested the same way.
        if (!(*change.holdoff_s >= 0.0 && *change.holdoff_s <= HOLDOFF_MAX_S)) {
            *error = "holdoff: " + Number_Text(*change.holdoff_s) + " s; accepted: 0 s to 3600 s";
            return false;
        }
        // Holdoff is kept in scans: 0.01 s at 20 us per scan is 500. With the external clock
        // per_scan is 1, so the number given counts scans directly.
        view->holdoff_scans = std::llround(*change.holdoff_s / per_scan);
    }
    if (change.pre_percent) {
        if (!(*change.pre_percent >= 0.0 && *change.pre_percent <= 100.0)) {
            *error = "horizontal position: " + Number_Text(*change.pre_percent) +
                     " %; accepted: 0 % to 100 % of the window before the trigger";
            return false;
        }
        view->pre = *change.pre_percent / 100.0;
    }
    return true;
}

// A name no other export shares, in the system's temporary folder.
std::filesystem::path Export_Path() {
    // The generator is shared by all exports, and drawing a number changes its state, hence the
    // lock around its use.
    static std::mt19937_64 random{std::random_device{}()};
    static std::mutex lock;
    std::lock_guard guard(lock);
    return std::filesystem::temp_directory_path() /
           ("korvex-scope-export-" + std::to_string(random()) + ".csv");
}

// The shown window's scans, planar, and the acquisition that took them as
// a recording describes it.
struct ExportScans {
    std::vector<int16_t> planar;
    ShownWindow shown;
    tool::AcquisitionRequest request;
    tool::RangeChoice choice;
};

// Copies what the export needs, so that the writing can go on without the capture. The caller must
// hold the data lock, since the capture and status are read here.
ExportScans Export_Take(const ScopeCapture& capture, const ScopeStatus& status,
                        const ViewSettings& view) {
    ExportScans scans;
    scans.shown = capture.Shown();
    // Each position's window comes in two pieces, which are joined here. The result holds all
    // scans of position 0, then all of position 1: with 100 scans shown, position 1 starts at
    // index 100.
    for (int k = 0; k < capture.Positions(); ++k) {
        const auto [a, b] = capture.Pieces(k);
        scans.planar.insert(scans.planar.end(), a.begin(), a.end());
        scans.planar.insert(scans.planar.end(), b.begin(), b.end());
    }
    tool::AcquisitionRequest& request = scans.request;
    request.positions = status.positions;
    request.interval_us = status.interval_us;
    request.clock_source = status.external_clock ? CLOCK_EXTERNAL : CLOCK_INTERNAL;
    const bool triggered = scans.shown.triggered;
    // A window shown without a trigger is described as started by software with no pretrigger
    // scans, whatever edge is set in the view.
    request.trigger_mode = !triggered                  ? TRIGGER_SOFTWARE
                           : view.edge == Edge::Rising ? TRIGGER_RISING
                                                       : TRIGGER_FALLING;
    request.trigger_level = view.level;
    request.trigger_channel = view.position;
    // The number of scans ahead of the trigger: an origin of 1500 in a window whose first scan is
    // 1000 gives 500.
    request.pretrigger_count = triggered ? scans.shown.origin - scans.shown.first : 0;
    // The ranges of the positions as a table: volts where all have one.
    bool all_volts = !status.scales.empty();
    ranges::RangeTable table;
    for (std::size_t k = 0; k < status.scales.size() && k < request.positions.size(); ++k) {
        const auto& scale = status.scales[k];
        if (!scale) {
            // One position without a scale is enough to keep the table and the volts flag out of
            // the choice for the whole export.
            all_volts = false;
            continue;
        }
        const auto range = static_cast<std::size_t>(request.positions[k].range);
        // The table is indexed by range number, not by list position, so positions on the same
        // range share an entry.
        table.ranges.at(range) = *scale;
        table.ranges.at(range).range = static_cast<int>(range);
    }
    if (all_volts) {
        scans.choice.table = table;
        scans.choice.volts = true;
    }
    return scans;
}

// The CSV through the writer `acquire` uses, by way of a temporary file.
bool Csv_Write(const ExportScans& scans, recording::RecordingMetadata* metadata, std::string* text,
               std::string* error) {
    // Window_Scans caps a window at 16777216 scans, which fits 32 bits.
    const auto length = static_cast<int32_t>(scans.shown.length);
    const tool::RecordingLayout layout =
        tool::Recording_Layout_Make(scans.request, scans.choice, true);
    const std::filesystem::path path = Export_Path();
    {
        // The block ends the writer and the output file before the file is opened again for
        // reading.
        tool::OutputFile output;
        if (!output.Open(path.string(), false, error)) return false;
        auto writer = tool::Sample_Writer_Make(tool::SampleFormat::Csv, &output, layout, metadata);
        // The trigger index goes to both the writer and the metadata, and both are complete before
        // Begin starts the output.
        if (scans.shown.triggered) {
            writer->Trigger_Index_Set(scans.request.pretrigger_count);
            metadata->trigger_index = scans.request.pretrigger_count;
        }
        metadata->scans = length;
        // Length is passed twice because the planar data has no gaps: the distance from one
        // position's scans to the next equals the number of scans.
        if (!writer->Begin() || !writer->Scans_Write(scans.planar.data(), length, length) ||
            !writer->End()) {
            *error = writer->Error();
            return false;
        }
        if (!output.Commit(error)) return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    // Closed before the removal, as Windows does not delete a file that is open this way.
    in.close();
    std::error_code ignored;
    // The error_code form does not throw on a failed removal; the text is already in memory, so
    // the export still succeeds.
    std::filesystem::remove(path, ignored);
    *text = body.str();
    return true;
}

}  // namespace

// 9.9951171875 becomes "9.99512". The longest results, such as "-1.23457e+308", fit the buffer
// easily.
std::string Number_Text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

int64_t Window_Scans(double window_s, int64_t interval_us, int positions) {
    // Without a positive interval a rate of 100000 scans per second is assumed. Window_Max_S uses
    // the same figure, so the two must stay in step.
    const double per_second = interval_us > 0 ? 1e6 / static_cast<double>(interval_us) : 1e5;
    // At 10 us, 0.05 s is 5000 scans. The upper limit is shared among the positions, 2097152 scans
    // each for eight; max() keeps an empty list from dividing by zero.
    return std::clamp<int64_t>(std::llround(window_s * per_second), 16,
                               WINDOW_SAMPLES_MAX / std::max(positions, 1));
}

// The inverse of the upper limit in Window_Scans: eight positions at 10 us allow 2097152 scans, or
// 20.97152 s.
double Window_Max_S(int64_t interval_us, int positions) {
    const double per_second = interval_us > 0 ? 1e6 / static_cast<double>(interval_us) : 1e5;
    const int64_t most = WINDOW_SAMPLES_MAX / std::max(positions, 1);  // whole scans
    return static_cast<double>(most) / per_second;
}

double CaptureSource::Seconds_Per_Scan() const {
    return status_.external_clock || status_.interval_us <= 0 ? 1.0 : status_.interval_us * 1e-6;
}

void CaptureSource::Capture_Begin(int64_t first_scan) {
    const int positions = static_cast<int>(status_.positions.size());
    // Has to come before the capture is made, as the capture is given this view. The new capture
    // replaces the old one and its scans.
    if (view_.position >= positions) view_.position = 0;
    capture_ = std::make_unique<ScopeCapture>(
        positions, Window_Scans(status_.window_s, status_.interval_us, positions), first_scan,
        view_);
    status_.view = view_;
}

bool CaptureSource::View_Change(const ViewChange& change, std::string* error) {
    std::lock_guard data(data_);
    // All changes are judged on a copy, so a request with one bad value changes nothing, even if
    // its other values are good.
    ViewSettings next = view_;
    if (!View_Judge(status_, change, Seconds_Per_Scan(), &next, error)) return false;
    const bool same = next.sweep == view_.sweep && next.edge == view_.edge &&
                      next.level == view_.level && next.position == view_.position &&
                      next.holdoff_scans == view_.holdoff_scans && next.pre == view_.pre;
    view_ = next;
    status_.view = view_;
    // Before the first run there is nothing to update; the stored view is used by the next
    // Capture_Begin.
    if (!capture_) return true;
    // An unchanged view is not set again, so repeating the same settings does not disturb the
    // capture. Arm is called only in that case.
    if (!same) capture_->View_Set(view_);
    else if (change.arm) capture_->Arm();
    return true;
}

ScopeStatus CaptureSource::Status() const {
    std::lock_guard data(data_);
    // A copy is returned, with the sweep state and count read from the capture under the same
    // lock, so they belong together.
    ScopeStatus status = status_;
    if (capture_) {
        status.sweep_state = capture_->State();
        status.captures = capture_->Captures();
    }
    return status;
}

ScopeFrame CaptureSource::Frame(int columns) const {
    std::lock_guard data(data_);
    // The pointer is null until the first Capture_Begin, and Frame_Make is called all the same.
    return Frame_Make(capture_.get(), status_.run, columns);
}

bool CaptureSource::Csv_Export(std::string* text, std::string* error) const {
    ExportScans scans;
    {
        // The lock covers only the copying. Formatting and file access follow outside it, so a
        // slow disk does not hold up the source that feeds scans in.
        std::lock_guard data(data_);
        if (!capture_ || capture_->Shown().length == 0) {
            *error = "export: there is no window to export yet";
            return false;
        }
        scans = Export_Take(*capture_, status_, view_);
    }
    recording::RecordingMetadata metadata =
        tool::Recording_Metadata_Make(scans.request, scans.choice, tool::SampleFormat::Csv);
    metadata.start_time_utc = recording::Utc_Time_Text(std::chrono::system_clock::now());
    // Called after the lock is released; an override that needs data_ can take it without blocking
    // on itself.
    Export_Metadata_Fill(&metadata);
    if (Csv_Write(scans, &metadata, text, error)) return true;
    *error = "export: " + *error;
    return false;
}

}  // namespace korvex::scope
