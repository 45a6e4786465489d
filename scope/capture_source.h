/* SPDX-License-Identifier: MIT */
// What the scope's two sources share: the sweep over their scans, the
// page's trigger controls (judged in the page's units), frames, status and
// the export of the shown window. A source feeds scans in under the data
// lock and keeps its own acquisition's settings in status_.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "recording_metadata.h"
#include "scope_capture.h"
#include "scope_source.h"

namespace korvex::scope {

class CaptureSource : public ScopeSource {
public:
    bool View_Change(const ViewChange& change, std::string* error) override;
    ScopeStatus Status() const override;
    ScopeFrame Frame(int columns) const override;
    bool Csv_Export(std::string* text, std::string* error) const override;

protected:
    explicit CaptureSource(const ViewSettings& view) : view_(view) {}

    // A new capture for the positions and window of status_ (under data_);
    // `first_scan` the run index of the first scan to come. A trigger
    // position beyond the new list goes back to position 0.
    void Capture_Begin(int64_t first_scan);
    // The keys of an export's metadata that only the source knows (the
    // unit's identity); under no lock.
    virtual void Export_Metadata_Fill(recording::RecordingMetadata* metadata) const {
        static_cast<void>(metadata);
    }
    double Seconds_Per_Scan() const;  // of status_; 1 with the external clock

    mutable std::mutex data_;  // what the page reads: status and capture
    ScopeStatus status_;
    std::unique_ptr<ScopeCapture> capture_;
    ViewSettings view_;  // kept from run to run
};

// The window's length in scans: `window_s` at the rate, at least 16 scans,
// at most what WINDOW_SAMPLES_MAX allows for `positions`.
int64_t Window_Scans(double window_s, int64_t interval_us, int positions);
// A number as the page's messages give it: six significant digits.
std::string Number_Text(double value);
// The longest window in seconds at that rate for that many positions.
double Window_Max_S(int64_t interval_us, int positions);

}  // namespace korvex::scope
