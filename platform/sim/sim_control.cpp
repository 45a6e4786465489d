// SPDX-License-Identifier: MIT
// The KorvexSim_* control functions: set up the simulated units, inject
// faults at the seam and look at what the units received. Each runs its body
// inside a catch-all, so no exception leaves the library; a failure answers
// -1 like an unknown handle.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvex_sim.h"
#include "platform/sim/sim_registry.h"
#include "platform/sim/utf16_from_utf8.h"

namespace {

using korvex::sim::FaultKind;
using korvex::sim::Registry;
using korvex::sim::SimUnit;

constexpr std::int32_t FAILURE = -1;

template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// Runs `body` on the unit of `handle`; -1 for an unknown handle.
template <typename Body>
std::int32_t On_Unit(std::int32_t handle, Body&& body) noexcept {
    return Guarded(FAILURE, [&]() -> std::int32_t {
        const std::shared_ptr<SimUnit> unit = Registry::Get().Find(handle);
        if (!unit) return FAILURE;
        return body(*unit);
    });
}

bool Finite(double v) { return std::isfinite(v); }

// Runs `body` on shared line `number`; -1 for a number out of range.
template <typename Body>
std::int32_t On_Line(std::int32_t number, Body&& body) noexcept {
    return Guarded(FAILURE, [&]() -> std::int32_t {
        const std::shared_ptr<korvex::sim::SharedLine> line = Registry::Get().Line(number);
        if (!line) return FAILURE;
        return body(*line);
    });
}

}  // namespace

extern "C" {

KORVEX_API void KorvexSim_Reset(void) {
    Guarded(0, [] {
        Registry::Get().Reset();
        return 0;
    });
}

KORVEX_API void KorvexSim_Units_Remove_All(void) {
    Guarded(0, [] {
        Registry::Get().Remove_All();
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Add(uint8_t id_byte) {
    return Guarded(FAILURE, [&] { return Registry::Get().Add(id_byte); });
}

KORVEX_API int32_t KorvexSim_Units_Present(void) {
    return Guarded(FAILURE,
                   [] { return static_cast<std::int32_t>(Registry::Get().Plugged().size()); });
}

KORVEX_API int32_t KorvexSim_Unit_Path_Set(int32_t unit, const char* path) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (path == nullptr) return FAILURE;
        std::u16string name;
        if (!korvex::sim::Utf16_From_Utf8(path, name)) return FAILURE;
        std::lock_guard<std::mutex> lock(u.mutex);
        u.name = std::move(name);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Path_Fail(int32_t unit, int32_t fail) {
    return On_Unit(unit, [&](SimUnit& u) {
        std::lock_guard<std::mutex> lock(u.mutex);
        u.path_fail = fail != 0;
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Open_Fail(int32_t unit, int32_t nth) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (nth < 0) return FAILURE;
        std::lock_guard<std::mutex> lock(u.mutex);
        u.open_fail_in = nth;
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Id_Set(int32_t unit, uint8_t id_byte) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Id_Set(id_byte);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Unplug(int32_t unit) {
    return On_Unit(unit, [](SimUnit& u) {
        u.Unplug();
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Calibration_Set(int32_t unit, const uint8_t* block,
                                                  uint32_t length) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (block == nullptr && length > 0) return FAILURE;
        u.model.Calibration_Set(block, length);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Calibration_Get(int32_t unit, uint8_t* block128) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (block128 == nullptr) return FAILURE;
        const auto block = u.model.Calibration_Get();
        std::memcpy(block128, block.data(), block.size());
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Signal_Set(int32_t unit, uint8_t channel, int32_t kind,
                                             double amplitude_v, double frequency_hz,
                                             double offset_v) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (channel > 15 || kind < KORVEX_SIM_DC || kind > KORVEX_SIM_NOISE) return FAILURE;
        if (!Finite(amplitude_v) || !Finite(frequency_hz) || !Finite(offset_v)) return FAILURE;
        korvex::sim::SignalSpec spec;
        spec.kind = kind;
        spec.amplitude_v = amplitude_v;
        spec.frequency_hz = frequency_hz;
        spec.offset_v = offset_v;
        u.model.Signal_Set(channel, spec);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Raw_Set(int32_t unit, uint8_t channel, uint16_t word) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (channel > 15) return FAILURE;
        korvex::sim::SignalSpec spec;
        spec.raw_fixed = true;
        spec.raw_word = word;
        u.model.Signal_Set(channel, spec);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Counter_Set(int32_t unit, int32_t enabled) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Counter_Set(enabled != 0);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Pio_Input_Set(int32_t unit, uint8_t value) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Pio_Input_Set(value);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Pio_Output_Get(int32_t unit, uint8_t* value) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (value == nullptr) return FAILURE;
        *value = u.model.Pio_Output_Get();
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Clock_Rate_Set(int32_t unit, double scans_per_second) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (!Finite(scans_per_second) || scans_per_second < 0.0) return FAILURE;
        u.model.Clock_Rate_Set(scans_per_second);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Clock_Tick(int32_t unit, uint32_t scans) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Clock_Tick(scans);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Trigger_Level_Set(int32_t unit, int32_t level) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Trigger_Level_Set(level != 0);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Trigger_Pulse(int32_t unit, uint64_t first_scan,
                                                uint64_t width_scans) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Trigger_Pulse(first_scan, width_scans);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Line_Set(int32_t unit, int32_t line) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (line == 0) {
            u.model.Line_Set(nullptr);
            return 0;
        }
        std::shared_ptr<korvex::sim::SharedLine> wired = Registry::Get().Line(line);
        if (!wired) return FAILURE;
        u.model.Line_Set(std::move(wired));
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Line_Clock_Rate_Set(int32_t line, double edges_per_second) {
    return On_Line(line, [&](korvex::sim::SharedLine& l) {
        if (!Finite(edges_per_second) || edges_per_second < 0.0) return FAILURE;
        l.Rate_Set(std::chrono::steady_clock::now(), edges_per_second);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Line_Clock_Tick(int32_t line, uint32_t edges) {
    return On_Line(line, [&](korvex::sim::SharedLine& l) {
        l.Tick(std::chrono::steady_clock::now(), edges);
        return 0;
    });
}

KORVEX_API int64_t KorvexSim_Line_Edges(int32_t line) {
    return Guarded<std::int64_t>(FAILURE, [&]() -> std::int64_t {
        const auto l = Registry::Get().Line(line);
        if (!l) return FAILURE;
        return static_cast<std::int64_t>(l->Edges_At(std::chrono::steady_clock::now()).count);
    });
}

KORVEX_API int32_t KorvexSim_Line_Trigger_Level_Set(int32_t line, int32_t level) {
    return On_Line(line, [&](korvex::sim::SharedLine& l) {
        korvex::sim::TriggerInput trigger;
        trigger.Level_Set(level != 0);
        l.Trigger_Set(trigger);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Line_Trigger_Train(int32_t line, uint64_t first_edge,
                                                uint64_t period_edges, uint64_t width_edges) {
    return On_Line(line, [&](korvex::sim::SharedLine& l) {
        korvex::sim::TriggerInput trigger;
        trigger.Train(first_edge, period_edges, width_edges);
        l.Trigger_Set(trigger);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Trigger_Train(int32_t unit, uint64_t first_scan,
                                                uint64_t period_scans, uint64_t width_scans) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Trigger_Train(first_scan, period_scans, width_scans);
        return 0;
    });
}

KORVEX_API int64_t KorvexSim_Unit_Scans_Taken(int32_t unit) {
    return Guarded(std::int64_t{FAILURE}, [&]() -> std::int64_t {
        const std::shared_ptr<SimUnit> u = Registry::Get().Find(unit);
        return u ? u->model.Scans_Taken() : FAILURE;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Sampling(int32_t unit) {
    return On_Unit(unit, [](SimUnit& u) { return u.model.Sampling() ? 1 : 0; });
}

KORVEX_API int32_t KorvexSim_Unit_Sample_Memory_Set(int32_t unit, uint32_t words) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (words < 1 || words > KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX) return FAILURE;
        u.model.Sample_Memory_Set(words);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Status_Junk_Set(int32_t unit, uint8_t status_bits,
                                                  uint8_t count_bits) {
    return On_Unit(unit, [&](SimUnit& u) {
        u.model.Status_Junk_Set(status_bits, count_bits);
        return 0;
    });
}

KORVEX_API void KorvexSim_Bus_Timing_Set(uint32_t latency_us, uint32_t bytes_per_second) {
    Guarded(0, [&] {
        Registry::Get().Bus().Set(latency_us, bytes_per_second);
        return 0;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Fault_Set(int32_t unit, int32_t fault, uint32_t param,
                                            int32_t command, uint32_t skip, int32_t persist) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (fault < KORVEX_SIM_FAULT_NONE || fault > KORVEX_SIM_FAULT_LATE_QUEUED) return FAILURE;
        if (command < -1 || command > 255) return FAILURE;
        std::lock_guard<std::mutex> lock(u.mutex);
        u.fault.Arm(static_cast<FaultKind>(fault), param, command, skip, persist != 0);
        return 0;
    });
}

KORVEX_API int64_t KorvexSim_Unit_Requests(int32_t unit, int32_t command) {
    return Guarded(std::int64_t{FAILURE}, [&]() -> std::int64_t {
        if (command < -1 || command > 255) return FAILURE;
        const std::shared_ptr<SimUnit> u = Registry::Get().Find(unit);
        return u ? u->model.Requests(command) : FAILURE;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Last_Request(int32_t unit, uint8_t* bytes, uint32_t capacity) {
    return On_Unit(unit, [&](SimUnit& u) {
        if (bytes == nullptr && capacity > 0) return FAILURE;
        const std::vector<std::uint8_t> last = u.model.Last_Request();
        const std::size_t copied = std::min<std::size_t>(capacity, last.size());
        if (copied > 0) std::memcpy(bytes, last.data(), copied);
        return static_cast<std::int32_t>(last.size());
    });
}

KORVEX_API int32_t KorvexSim_Unit_Handles_Open(int32_t unit) {
    return On_Unit(unit, [](SimUnit& u) {
        std::lock_guard<std::mutex> lock(u.mutex);
        return u.handles_open;
    });
}

KORVEX_API int32_t KorvexSim_Unit_Replies_Queued(int32_t unit) {
    return On_Unit(unit,
                   [](SimUnit& u) { return static_cast<std::int32_t>(u.model.Replies_Queued()); });
}

KORVEX_API int64_t KorvexSim_Unit_Cpu_Ns(int32_t unit) {
    return Guarded(std::int64_t{FAILURE}, [&]() -> std::int64_t {
        const std::shared_ptr<SimUnit> u = Registry::Get().Find(unit);
        return u ? u->cpu_ns.load(std::memory_order_relaxed) : FAILURE;
    });
}

}  // extern "C"
