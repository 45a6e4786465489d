// SPDX-License-Identifier: MIT
// What simulated units cost the process: N units sampling 16 list positions
// at the top rate (10 us a position) with the default bus timing, for some
// seconds, drained either through the library (Korvex_* exports, the
// library's own workers) or straight through the platform seam by threads
// that poll and read as the worker does (so the figure is the simulator's
// alone). The units send their default signals, or with `counter` the
// counter signal. Prints the process's CPU time as a share of one core, and
// the scans moved.
//
//   build/benchmarks/sim_units_cost [library|seam] [units] [seconds] [counter]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "korvex.h"
#include "korvex_sim.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int POSITIONS = 16;
constexpr int INTERVAL_US = POSITIONS * 10;

double Process_Cpu_Seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One unit through the seam: poll, a pass's pause, read the whole scans.
std::int64_t Seam_Drain(int handle, Clock::time_point end) {
    const std::string path = "sim:" + std::to_string(handle);
    auto usb =
        korvex::platform::Interface_Open(korvex::platform::InterfaceName(path.begin(), path.end()));
    if (!usb) return -1;
    std::vector<std::uint8_t> start(23, 0);
    start[0] = 0x80;
    start[1] = POSITIONS;
    for (int k = 0; k < POSITIONS; ++k)
        start[2 + k] = static_cast<std::uint8_t>(((k & 7) << 5) | (k < 8 ? 0x08 : 0x10));
    start[21] = INTERVAL_US - 1;
    std::uint8_t reply[4];
    usb->Bulk_Write(start.data(), start.size(), 1000);
    usb->Bulk_Read(reply, 1, 1000);
    std::vector<std::uint8_t> data(400000);
    std::int64_t words = 0;
    while (Clock::now() < end) {
        const std::uint8_t poll = 0x60;
        usb->Bulk_Write(&poll, 1, 1000);
        if (!usb->Bulk_Read(reply, 4, 1000).ok()) return -1;
        std::uint32_t backlog = ((reply[1] & 3u) << 16) | (reply[2] << 8) | reply[3];
        backlog = std::min<std::uint32_t>(backlog, 200000) / POSITIONS * POSITIONS;
        if (backlog == 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::uint8_t read[4] = {0xA0, static_cast<std::uint8_t>(backlog >> 16),
                                      static_cast<std::uint8_t>(backlog >> 8),
                                      static_cast<std::uint8_t>(backlog)};
        usb->Bulk_Write(read, 4, 1000);
        const auto got = usb->Bulk_Read(data.data(), 2 * backlog, 2000);
        words += static_cast<std::int64_t>(got.moved / 2);
    }
    const std::uint8_t stop = 0x90;
    usb->Bulk_Write(&stop, 1, 1000);
    usb->Bulk_Read(reply, 1, 1000);
    return words / POSITIONS;
}

// One unit through the library: a run that never completes, fetched
// every 5 ms.
std::int64_t Library_Drain(int id, Clock::time_point end) {
    if (Korvex_Device_Open(static_cast<std::uint16_t>(id)) != KORVEX_STATUS_OK) return -1;
    SamplingSettings s{};
    s.channel_count = POSITIONS;
    for (int k = 0; k < POSITIONS; ++k) s.channel[k] = static_cast<std::int8_t>(k);
    s.trigger_mode = TRIGGER_SOFTWARE;
    s.clock_source = CLOCK_INTERNAL;
    s.interval_us = INTERVAL_US;
    s.sample_count = 100000;
    if (Korvex_Sample_Start(static_cast<std::int16_t>(id), &s) != KORVEX_STATUS_OK) return -1;
    Korvex_Sampling_Trigger(static_cast<std::int16_t>(id));
    std::vector<std::int16_t> planar(static_cast<std::size_t>(POSITIONS) * 20000);
    std::int64_t scans = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::int32_t count = 20000;
        Korvex_Memory_Read(static_cast<std::int16_t>(id), planar.data(), &count);
        scans += count;
    }
    Korvex_Sampling_Stop(static_cast<std::int16_t>(id));
    Korvex_Device_Close(static_cast<std::uint16_t>(id));
    return scans;
}

}  // namespace

int main(int argc, char** argv) {
    const bool seam = argc > 1 && std::strcmp(argv[1], "seam") == 0;
    const int units = argc > 2 ? std::atoi(argv[2]) : 16;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;
    const bool counter = argc > 4 && std::strcmp(argv[4], "counter") == 0;
    KorvexSim_Units_Remove_All();
    for (int u = 0; u < units; ++u) {
        const std::int32_t handle = KorvexSim_Unit_Add(static_cast<std::uint8_t>(u));
        KorvexSim_Unit_Counter_Set(handle, counter ? 1 : 0);
    }
    std::atomic<std::int64_t> scans{0};
    std::atomic<int> failed{0};
    const auto began = Clock::now();
    const double cpu_began = Process_Cpu_Seconds();
    const auto end =
        began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int u = 0; u < units; ++u)
        threads.emplace_back([&, u] {
            const std::int64_t n = seam ? Seam_Drain(u, end) : Library_Drain(u, end);
            if (n < 0) ++failed;
            else scans += n;
        });
    for (std::thread& t : threads) t.join();
    const double wall = std::chrono::duration<double>(Clock::now() - began).count();
    const double cpu = Process_Cpu_Seconds() - cpu_began;
    std::printf("%s, %s: %d units x %d positions at %d us a scan, %.1f s: %.1f %% of one core, "
                "%.0f scans/s per unit%s\n",
                seam ? "seam" : "library", counter ? "counter" : "signals", units, POSITIONS,
                INTERVAL_US, wall, 100.0 * cpu / wall,
                static_cast<double>(scans.load()) / wall / units,
                failed ? " (some units failed)" : "");
    return failed ? 1 : 0;
}
