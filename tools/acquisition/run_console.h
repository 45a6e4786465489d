/* SPDX-License-Identifier: MIT */
// What a run says on the console for the acquire and publish commands: its
// failures as errors, the overflow as a warning, and the progress line
// while it waits for the trigger and fetches.
#pragma once

#include <string>

#include "acquire_options.h"
#include "acquisition_run.h"
#include "output_file.h"
#include "progress_rate.h"

namespace korvex::tool {

class RunConsole final : public RunObserver {
public:
    // The progress line shows when `options.progress` asks for it and the
    // console has one, but not while the data goes to the terminal too
    // (`output` on stdout; nullptr for a run without a file).
    RunConsole(const AcquireOptions& options, const OutputFile* output);

    void Failure_Report(const std::string& text) override;
    void Overflow_Report() override;
    void Poll_Report(const AcquisitionRun& run, bool waiting) override;

private:
    bool show_progress_;
    ProgressRate rate_;
    AcquisitionRun::Clock::time_point progress_at_;
};

}  // namespace korvex::tool
