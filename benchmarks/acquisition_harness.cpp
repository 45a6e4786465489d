// SPDX-License-Identifier: MIT
// The whole acquisition path as an application sees it, through
// libkorvex_sim's exports: what the worker costs, how late scans are
// counted, and whether the steady state touches the heap. Linux only: the
// CPU time of a thread comes from /proc/self/task/<tid>/schedstat, and heap
// calls are counted by this program's own malloc, which the library's calls
// reach before the C library's.
//
// A simulated unit answers on the thread of the transfer, the worker's, so
// its model and link run on the worker's CPU time; KorvexSim_Unit_Cpu_Ns
// tells how much. The worker figures are the library's share, the whole
// thread less its unit's, with the whole thread in the note.
//
//   acquisition_harness [--brief] [--only NAME]
//
// Prints one JSON object: {"figures": [{"name", "value", "unit", "note"}]}.
// --brief runs every measurement for a fraction of the time (CI: that each
// one still runs, never how fast); --only runs the measurements whose name
// begins with NAME (for a profiler). Exits 1 when a measurement fails to run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korvex.h"
#include "korvex_sim.h"

// ---- Heap calls --------------------------------------------------------------

namespace {
// Calls from the measuring thread (status reads and fetches) and from every
// other (the workers, and the simulated units on their threads).
thread_local bool measuring_thread = false;
std::atomic<std::int64_t> heap_calls_measuring{0}, heap_calls_others{0};

void Heap_Call() {
    (measuring_thread ? heap_calls_measuring : heap_calls_others)
        .fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
    Heap_Call();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Heap_Call();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    Heap_Call();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Heap_Call();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

using Clock = std::chrono::steady_clock;

double Seconds_Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void Sleep_Seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// ---- Threads and CPU time ------------------------------------------------------

std::set<long> Threads() {
    std::set<long> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(entry.path().filename().string()));
    return ids;
}

// Nanoseconds the thread has run; -1 once it has ended.
std::int64_t Thread_Cpu_Ns(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    std::int64_t ns = -1;
    if (!(in >> ns)) return -1;
    return ns;
}

double Process_Cpu_Seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// ---- Units -------------------------------------------------------------------------

void Check(std::uint16_t status, const char* what) {
    if (status != KORVEX_STATUS_OK)
        throw std::runtime_error(std::string(what) + ": " + Korvex_Status_Text(status));
}

// A fixed word on every input (the model's cheapest signal), or the default
// signals.
void Units_Set_Up(int units, bool fixed_words) {
    KorvexSim_Reset();
    for (int id = 2; id < units; ++id) KorvexSim_Unit_Add(static_cast<std::uint8_t>(id));
    for (int u = 0; u < units && fixed_words; ++u)
        for (int c = 0; c < 16; ++c)
            KorvexSim_Unit_Raw_Set(u, static_cast<std::uint8_t>(c),
                                   static_cast<std::uint16_t>(0x1234 + 0x321 * c));
    for (int id = 0; id < units; ++id)
        Check(Korvex_Device_Open(static_cast<std::uint16_t>(id)), "open");
}

void Units_Close(int units) {
    for (int id = 0; id < units; ++id) {
        Korvex_Sampling_Stop(static_cast<std::int16_t>(id));
        Korvex_Device_Close(static_cast<std::uint16_t>(id));
    }
}

SamplingSettings Settings(int positions, std::int32_t interval_us, bool external_clock,
                          std::int32_t sample_count) {
    SamplingSettings s{};
    s.channel_count = static_cast<std::int8_t>(positions);
    for (int k = 0; k < positions; ++k) {
        s.channel[k] = static_cast<std::int8_t>(k);
        s.range[k] = static_cast<std::int8_t>(k % 7);
    }
    s.trigger_mode = TRIGGER_SOFTWARE;
    s.clock_source = external_clock ? CLOCK_EXTERNAL : CLOCK_INTERNAL;
    s.interval_us = interval_us;
    s.sample_count = sample_count;
    return s;
}

// One started, triggered acquisition, fetched often enough never to
// complete; `counted` is every scan the status read has counted since the
// trigger (fetched ones included).
class Acquisition {
public:
    Acquisition(std::int16_t id, const SamplingSettings& s)
        : id_(id),
          positions_(s.channel_count),
          fetch_(static_cast<std::size_t>(s.channel_count) * FETCH_SCANS) {
        const std::set<long> before = Threads();
        const std::int64_t heap0 = heap_calls_measuring.load();
        started_ = Clock::now();
        Check(Korvex_Sample_Start(id_, &s), "start");
        start_returned_ = Clock::now();
        start_heap_calls_ = heap_calls_measuring.load() - heap0;
        Check(Korvex_Sampling_Trigger(id_), "trigger");
        for (long t : Threads())
            if (!before.count(t)) worker_ = t;
    }

    // Reads the status, fetching when many scans wait. False once the
    // acquisition has stopped.
    bool Poll() {
        std::uint8_t state = 0, overflow = 0;
        std::int32_t count = 0;
        Check(Korvex_Status_Read(id_, &state, &overflow, &count), "status read");
        overflow_ = overflow_ || overflow != 0;
        counted_ = fetched_ + count;
        if (count >= FETCH_SCANS / 2) Fetch();
        return state != SAMPLING_STOPPED;
    }

    void Fetch() {
        std::int32_t count = FETCH_SCANS;
        Check(Korvex_Memory_Read(id_, fetch_.data(), &count), "fetch");
        if (fetched_ == 0 && count > 0) first_code_ = fetch_[0];
        fetched_ += count;
    }

    long Worker() const { return worker_; }
    // The simulated unit behind it: its handle is its ID here.
    std::int32_t Unit() const { return id_; }
    // The start allocates the rings: the heap counter must have seen it.
    std::int64_t Start_Heap_Calls() const { return start_heap_calls_; }
    std::int64_t Counted() const { return counted_; }
    std::int64_t Values() const { return counted_ * positions_; }
    bool Overflowed() const { return overflow_; }
    Clock::time_point Started() const { return started_; }
    Clock::time_point Start_Returned() const { return start_returned_; }
    // Position 0's code in the triggering scan; -1 before the first fetch.
    int First_Code() const { return first_code_; }

    static constexpr std::int32_t FETCH_SCANS = 20000;

private:
    std::int16_t id_;
    int positions_;
    std::vector<std::int16_t> fetch_;
    long worker_ = -1;
    std::int64_t start_heap_calls_ = 0;
    Clock::time_point started_, start_returned_;
    std::int64_t fetched_ = 0, counted_ = 0;
    int first_code_ = -1;
    bool overflow_ = false;
};

// ---- Figures ---------------------------------------------------------------------

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::string note;
};

std::vector<Figure> figures;
bool brief = false;

double Duration(double full) { return brief ? full / 6 : full; }

void Record(const std::string& name, double value, const std::string& unit,
            const std::string& note = "") {
    figures.push_back({name, value, unit, note});
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Polls one acquisition every `poll` seconds for `duration` seconds after
// `settle`, and measures the worker's CPU time and the values counted in
// that window: the whole thread's, and its unit's share of it.
struct Window {
    double seconds = 0, worker_cpu_s = 0, unit_cpu_s = 0;
    double Library_Cpu_S() const { return worker_cpu_s - unit_cpu_s; }
    std::int64_t values = 0, passes = 0, heap = 0;
};

Window Measure(Acquisition& a, double settle, double duration, double poll) {
    const Clock::time_point settle_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                            std::chrono::duration<double>(settle));
    while (Clock::now() < settle_end) {
        a.Poll();
        Sleep_Seconds(poll);
    }
    Window w;
    const std::int64_t cpu0 = Thread_Cpu_Ns(a.Worker());
    const std::int64_t unit_cpu0 = KorvexSim_Unit_Cpu_Ns(a.Unit());
    const std::int64_t values0 = a.Values();
    const std::int64_t passes0 = KorvexSim_Unit_Requests(0, 0x60);
    const std::int64_t heap0 = heap_calls_others.load();
    const Clock::time_point t0 = Clock::now();
    while (Seconds_Since(t0) < duration) {
        if (!a.Poll()) throw std::runtime_error("acquisition stopped");
        Sleep_Seconds(poll);
    }
    w.seconds = Seconds_Since(t0);
    w.heap = heap_calls_others.load() - heap0;
    w.passes = KorvexSim_Unit_Requests(0, 0x60) - passes0;
    w.values = a.Values() - values0;
    const std::int64_t cpu1 = Thread_Cpu_Ns(a.Worker());
    const std::int64_t unit_cpu1 = KorvexSim_Unit_Cpu_Ns(a.Unit());
    if (cpu0 < 0 || cpu1 < 0) throw std::runtime_error("worker thread not found");
    if (unit_cpu0 < 0 || unit_cpu1 < 0) throw std::runtime_error("the unit is gone");
    w.worker_cpu_s = static_cast<double>(cpu1 - cpu0) * 1e-9;
    w.unit_cpu_s = static_cast<double>(unit_cpu1 - unit_cpu0) * 1e-9;
    return w;
}

// Library CPU per value with the unit as fast as the library takes it in:
// external clock, 16 positions, instant bus, fixed words.
void Saturation() {
    Units_Set_Up(1, true);
    KorvexSim_Bus_Timing_Set(0, 0);
    constexpr double SCANS_PER_SECOND = 500000;  // 8 M values/s
    KorvexSim_Unit_Clock_Rate_Set(0, SCANS_PER_SECOND);
    // Rings of 100000 scans wrap every 0.2 s, within the settling time, so
    // the window measures the steady state, not the rings' first touch.
    Acquisition a(0, Settings(16, 0, true, 100000));
    const Window w = Measure(a, 0.2, Duration(3), 0.002);
    Units_Close(1);
    KorvexSim_Unit_Clock_Rate_Set(0, 0);
    if (w.values == 0) throw std::runtime_error("saturation: nothing counted");
    const double values = static_cast<double>(w.values);
    Record("saturation_ns_per_value", w.Library_Cpu_S() * 1e9 / values, "ns",
           Format("whole thread %.2f ns", w.worker_cpu_s * 1e9 / values) +
               Format(", %.1f M values/s", values / w.seconds * 1e-6) +
               Format(", %.0f passes/s", static_cast<double>(w.passes) / w.seconds) +
               (a.Overflowed() ? ", overflowed" : ""));
}

// The worker's CPU at the unit's top rate (10 us per position) over the
// default bus, fixed words; the steady state's heap calls per pass; then the
// heap calls of status reads and fetches.
void Top_Rate(int positions) {
    Units_Set_Up(1, true);
    Acquisition a(0, Settings(positions, 10 * positions, false, 1000000));
    if (a.Start_Heap_Calls() == 0)
        throw std::runtime_error("the heap counter does not see the library's calls");
    const Window w = Measure(a, 0.3, Duration(3), 0.005);
    const std::string name = "top_rate_" + std::to_string(positions) + "_cpu";
    Record(name, w.Library_Cpu_S() / w.seconds * 100, "%",
           Format("whole thread %.2f %%", w.worker_cpu_s / w.seconds * 100) +
               Format(", %.0f values/s", static_cast<double>(w.values) / w.seconds));
    if (positions == 16) {
        Record("heap_per_pass",
               w.passes > 0 ? static_cast<double>(w.heap) / static_cast<double>(w.passes) : -1,
               "calls", Format("%.0f passes", static_cast<double>(w.passes)));
        constexpr int FETCHES = 1000;
        const std::int64_t heap0 = heap_calls_measuring.load();
        for (int i = 0; i < FETCHES; ++i) {
            a.Poll();
            a.Fetch();
        }
        const std::int64_t calls = heap_calls_measuring.load() - heap0;
        Record("heap_per_fetch", static_cast<double>(calls) / FETCHES, "calls",
               "with a status read");
    }
    Units_Close(1);
}

// 16 units at top rate with the default signals: the whole process, and the
// library's share of it (less what the simulated units cost).
void Sixteen_Units() {
    constexpr int UNITS = 16;
    Units_Set_Up(UNITS, false);
    std::vector<Acquisition> all;
    all.reserve(UNITS);
    for (int id = 0; id < UNITS; ++id)
        all.emplace_back(static_cast<std::int16_t>(id), Settings(16, 160, false, 200000));
    for (int i = 0; i < 20; ++i) {
        for (Acquisition& a : all) a.Poll();
        Sleep_Seconds(0.01);
    }
    auto units_cpu_s = [] {
        std::int64_t ns = 0;
        for (std::int32_t u = 0; u < UNITS; ++u) ns += KorvexSim_Unit_Cpu_Ns(u);
        return static_cast<double>(ns) * 1e-9;
    };
    const double units_cpu0 = units_cpu_s();
    const double cpu0 = Process_Cpu_Seconds();
    const Clock::time_point t0 = Clock::now();
    std::int64_t values0 = 0;
    for (Acquisition& a : all) values0 += a.Values();
    while (Seconds_Since(t0) < Duration(3)) {
        for (Acquisition& a : all)
            if (!a.Poll()) throw std::runtime_error("16 units: an acquisition stopped");
        Sleep_Seconds(0.01);
    }
    const double seconds = Seconds_Since(t0);
    const double cpu = Process_Cpu_Seconds() - cpu0;
    const double units_cpu = units_cpu_s() - units_cpu0;
    std::int64_t values = -values0;
    for (Acquisition& a : all) values += a.Values();
    all.clear();
    Units_Close(UNITS);
    const std::string rate =
        Format("%.1f M values/s", static_cast<double>(values) / seconds * 1e-6);
    Record("sixteen_units_cpu", cpu / seconds * 100, "%", rate);
    Record("sixteen_units_library_cpu", (cpu - units_cpu) / seconds * 100, "%",
           Format("simulated units %.1f %%", units_cpu / seconds * 100) + ", " + rate);
}

// Below 3 scans per second: 2 scans per second, 1 position.
void Slow(bool instant_bus) {
    Units_Set_Up(1, true);
    if (instant_bus) KorvexSim_Bus_Timing_Set(0, 0);
    Acquisition a(0, Settings(1, 500000, false, 1000));
    const Window w = Measure(a, 0.2, Duration(3), 0.05);
    Units_Close(1);
    // A busy loop shows in the whole thread (much of it in the bus's
    // wake-ups): that is the figure here, the library's share the note.
    Record(std::string("slow_cpu_") + (instant_bus ? "instant_bus" : "default_bus"),
           w.worker_cpu_s / w.seconds * 100, "%",
           Format("%.1f ms per pass",
                  w.passes > 0 ? w.seconds / static_cast<double>(w.passes) * 1e3 : 0) +
               Format(", library %.2f %%", w.Library_Cpu_S() / w.seconds * 100));
}

// Scan taken -> counted by the status read, 1 position, default bus. Scan s
// is taken at start + (s + 1) * interval; the start is pinned down by the
// unit's count of scans taken, asked until it has taken one.
void Latency(std::int32_t interval_us, double duration) {
    Units_Set_Up(1, false);
    KorvexSim_Unit_Counter_Set(0, 1);
    const double interval = interval_us * 1e-6;
    const auto interval_d =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    Acquisition a(0, Settings(1, interval_us, false, 1000000));
    // n scans taken, seen between `asked` and `answered`: start + n * interval
    // <= answered, and start + (n + 1) * interval > asked.
    Clock::time_point earliest = a.Started(), latest = a.Start_Returned();
    for (std::int64_t taken = 0; taken == 0;) {
        const Clock::time_point asked = Clock::now();
        taken = KorvexSim_Unit_Scans_Taken(0);
        const Clock::time_point answered = Clock::now();
        if (taken < 0) throw std::runtime_error("latency: the unit is gone");
        latest = std::min(latest, answered - taken * interval_d);
        earliest = std::max(earliest, asked - (taken + 1) * interval_d);
    }
    const Clock::time_point start = earliest + (latest - earliest) / 2;

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(duration / interval) + 16);
    const std::int64_t passes0 = KorvexSim_Unit_Requests(0, 0x60);
    const Clock::time_point t0 = Clock::now();
    std::int64_t seen = 0;
    while (Seconds_Since(t0) < duration) {
        if (!a.Poll()) throw std::runtime_error("latency: acquisition stopped");
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        for (; seen < a.Counted(); ++seen)
            latencies.push_back(now - (static_cast<double>(seen) + 1) * interval);
        Sleep_Seconds(0.0002);
    }
    const double pass_ms =
        Seconds_Since(t0) / static_cast<double>(KorvexSim_Unit_Requests(0, 0x60) - passes0) * 1e3;
    a.Fetch();
    const int first_code = a.First_Code();
    Units_Close(1);
    KorvexSim_Unit_Counter_Set(0, 0);
    if (latencies.size() < 3) throw std::runtime_error("latency: too few scans");
    // Scan 0 is the triggering one: the counter's code of scan s is s mod 4096.
    if (first_code != 0)
        throw std::runtime_error("latency: the trigger fired on scan " +
                                 std::to_string(first_code));
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))] *
               1e3;
    };
    const std::string base = "latency_" + std::to_string(interval_us) + "us_";
    const std::string note =
        Format("pass %.2f ms", pass_ms) + ", " + std::to_string(latencies.size()) + " scans";
    Record(base + "p50", at(0.5), "ms", note);
    Record(base + "p99", at(0.99), "ms", note);
    Record(base + "max", at(1.0), "ms", note);
}

}  // namespace

int main(int argc, char** argv) {
    measuring_thread = true;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--brief") == 0) {
            brief = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--brief] [--only NAME]\n", argv[0]);
            return 2;
        }
    }
    int status = 0;
    auto run = [&](const char* what, auto&& measure) {
        if (std::string(what).compare(0, only.size(), only) != 0) return;
        try {
            measure();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", what, e.what());
            status = 1;
        }
    };
    run("saturation", [] { Saturation(); });
    run("top rate, 16 positions", [] { Top_Rate(16); });
    run("top rate, 1 position", [] { Top_Rate(1); });
    run("16 units", [] { Sixteen_Units(); });
    run("slow, default bus", [] { Slow(false); });
    run("slow, instant bus", [] { Slow(true); });
    run("latency 10 us", [] { Latency(10, Duration(2)); });
    run("latency 1 ms", [] { Latency(1000, Duration(2)); });
    run("latency 100 ms", [] { Latency(100000, brief ? 1.2 : 5.0); });

    std::printf("{\"figures\": [\n");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        std::printf("  {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"note\": \"%s\"}%s\n",
                    f.name.c_str(), f.value, f.unit.c_str(), f.note.c_str(),
                    i + 1 < figures.size() ? "," : "");
    }
    std::printf("]}\n");
    return status;
}
