// SPDX-License-Identifier: MIT
// What the scope spends on its two paths, timed alone, 16 positions x the
// top rate (6250 scans/s) with a window of one second:
//   the scans' way in (ScopeCapture::Append with the edge search), which
//     runs whether a page watches or not;
//   one frame (decimation to 1200 columns, the measures on every scan, the
//     status and the frame as the page's text), made once a frame period for
//     all the pages of one width.
// Prints each as a share of one core at the rate and ten frames a second.
//   build/benchmarks/scope_frame_cost [seconds [seconds of the way in]]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scope_capture.h"
#include "scope_json.h"
#include "scope_source.h"

using namespace korvex::scope;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int POSITIONS = 16;
constexpr int64_t RATE = 6250;
constexpr int64_t BATCH = 32;  // scans a fetch brings at this rate, about
constexpr int COLUMNS = 1200;

// A fetch's worth of a 20 Hz sine on every position, planar.
std::vector<int16_t> Batch(int64_t first) {
    std::vector<int16_t> codes(static_cast<std::size_t>(POSITIONS * BATCH));
    for (int k = 0; k < POSITIONS; ++k) {
        for (int64_t i = 0; i < BATCH; ++i) {
            codes[static_cast<std::size_t>(k * BATCH + i)] = static_cast<int16_t>(
                std::lround(2048 + 800 * std::sin(2 * M_PI * 20.0 * (first + i) / RATE + k)));
        }
    }
    return codes;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const double in_seconds = argc > 2 ? std::atof(argv[2]) : seconds;
    ViewSettings view;
    view.sweep = Sweep::Normal;
    ScopeCapture capture(POSITIONS, RATE, 0, view);
    ScopeStatus status;
    status.interval_us = 160;
    status.window_s = 1.0;
    for (int k = 0; k < POSITIONS; ++k) {
        status.positions.push_back({k, 0});
        status.scales.push_back(korvex::ranges::RangeSpan{0, "±10 V", -10.0, 9.995117});
    }
    // Batches made beforehand: the way in is timed alone.
    std::vector<std::vector<int16_t>> batches;
    for (int64_t at = 0; at < RATE; at += BATCH) batches.push_back(Batch(at));

    int64_t scans = 0;
    const auto in_start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - in_start).count() < in_seconds) {
        for (const auto& batch : batches) {
            capture.Append(batch.data(), BATCH, BATCH);
            scans += BATCH;
        }
    }
    const double in_s = std::chrono::duration<double>(Clock::now() - in_start).count();

    int64_t frames = 0;
    std::size_t bytes = 0;
    const auto out_start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - out_start).count() < seconds) {
        const ScopeFrame frame = Frame_Make(&capture, 1, COLUMNS);
        std::string text = Status_Json(status);
        Frame_Json_Append(&text, frame, status);
        bytes = text.size();
        ++frames;
    }
    const double out_s = std::chrono::duration<double>(Clock::now() - out_start).count();
    const double in_share = 100.0 * in_s / static_cast<double>(scans) * RATE;
    const double frame_ms = 1e3 * out_s / static_cast<double>(frames);
    std::printf("{\"figures\": [\n");
    std::printf(
        " {\"name\": \"scope_way_in_cpu\", \"value\": %.4f, \"note\": \"%% of a core at %lld "
        "scans/s x %d positions, %.1f ns a scan\"},\n",
        in_share, static_cast<long long>(RATE), POSITIONS, 1e9 * in_s / scans);
    std::printf(" {\"name\": \"scope_frame_cpu\", \"value\": %.4f, \"note\": \"%% of a core at 10 "
                "frames/s, %.3f ms a frame of %zu bytes\"}\n",
                frame_ms, frame_ms, bytes);
    std::printf("]}\n");
    return 0;
}
