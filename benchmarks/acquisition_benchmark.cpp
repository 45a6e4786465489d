// SPDX-License-Identifier: MIT
// The worker's hot path at its largest pass, 200000 words: the batch
// (conversion and ring store) after the trigger and while a level trigger
// waits without firing, and the conversion kernels alone. Every iteration
// also copies 400000 bytes with memcpy twice, the second copy (from a warm
// cache) timed apart, so that each figure comes with its ratio to memcpy
// measured under the same conditions:
//   ns_per_word  time per 16-bit word
//   x_memcpy     that time over memcpy's per 16-bit word
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/batch_store.h"
#include "acquisition/block_convert.h"
#include "acquisition/block_convert_variants.h"
#include "calibration/coefficients.h"
#include "korvex.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t PASS_BYTES = 2 * static_cast<std::size_t>(FIFO_READ_MAX_WORDS);

// Raw words whose codes (range 0) stay below 3968, so that a trigger above
// level 4000 never fires.
std::vector<std::uint8_t> Pass_Words() {
    std::vector<std::uint8_t> raw(PASS_BYTES);
    for (std::size_t w = 0; w < raw.size() / 2; ++w) {
        const std::uint32_t word = static_cast<std::uint32_t>(w * 7919) % 0x7C00;
        raw[2 * w] = static_cast<std::uint8_t>(word >> 8);
        raw[2 * w + 1] = static_cast<std::uint8_t>(word);
    }
    return raw;
}

// Runs `work` once per iteration (timed, the benchmark's time) and memcpy
// of a pass twice (the second timed apart), and sets the counters for
// `words` words of work.
template <class Work>
void Against_Memcpy(benchmark::State& state, std::int64_t words, Work&& work) {
    const std::vector<std::uint8_t> source = Pass_Words();
    std::vector<std::uint8_t> target(PASS_BYTES);
    double work_s = 0, memcpy_s = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        work();
        const Clock::time_point t1 = Clock::now();
        std::memcpy(target.data(), source.data(), PASS_BYTES);
        benchmark::ClobberMemory();
        const Clock::time_point t2 = Clock::now();
        std::memcpy(target.data(), source.data(), PASS_BYTES);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        const Clock::time_point t3 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        work_s += std::chrono::duration<double>(t1 - t0).count();
        memcpy_s += std::chrono::duration<double>(t3 - t2).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    const double work_per_word = work_s / iterations / static_cast<double>(words);
    const double memcpy_per_word = memcpy_s / iterations / static_cast<double>(FIFO_READ_MAX_WORDS);
    state.counters["ns_per_word"] = work_per_word * 1e9;
    state.counters["x_memcpy"] = work_per_word / memcpy_per_word;
    state.SetItemsProcessed(state.iterations() * words);
}

// A slot whose rings hold four passes, default coefficients, a different
// range per position, and a trigger ABOVE 4000 on position 0 that the pass
// words never reach.
struct Bench {
    std::unique_ptr<UnitSlot> slot = std::make_unique<UnitSlot>();
    std::vector<std::vector<std::int16_t>> rings;
    std::vector<std::uint8_t> raw = Pass_Words();
    std::int32_t scans;

    Bench(int positions, bool triggered)
        : rings(positions), scans(FIFO_READ_MAX_WORDS / positions) {
        const RangeCoefficients c = Coefficients_Default();
        std::memcpy(slot->range_offset, c.offset, sizeof c.offset);
        std::memcpy(slot->range_gain, c.gain, sizeof c.gain);
        SamplingSettings& s = slot->settings;
        s.channel_count = static_cast<std::int8_t>(positions);
        s.sample_count = 4 * scans;
        s.pretrigger_count = 0;
        s.trigger_mode = TRIGGER_ABOVE;
        s.trigger_level = 4000;
        s.trigger_channel = 0;
        for (int k = 0; k < positions; ++k) {
            s.range[k] = static_cast<std::int8_t>(k % RANGE_COUNT);
            rings[k].resize(static_cast<std::size_t>(s.sample_count));
            slot->channel_buffer[k] = rings[k].data();
        }
        s.range[0] = 0;
        IoLockHeld held(slot->io_lock);
        slot->triggered = triggered ? 1 : 0;
        slot->trigger_state = -1;
    }

    // One pass. After the trigger the rings are emptied first (as by a
    // fetch), so that every pass stores everything and never completes;
    // before it they stay full after the first passes, as while waiting.
    void Store() {
        IoLockHeld held(slot->io_lock);
        if (slot->triggered) {
            slot->read_pos = slot->write_pos;
            slot->unread_count = 0;
        }
        slot->running.store(1);
        benchmark::DoNotOptimize(Batch_Store(*slot, raw.data(), scans));
    }

    bool Fired() {
        IoLockHeld held(slot->io_lock);
        return slot->triggered != 0;
    }
};

void Batch(benchmark::State& state, bool triggered) {
    Bench b(static_cast<int>(state.range(0)), triggered);
    Against_Memcpy(state, static_cast<std::int64_t>(b.scans) * state.range(0), [&] { b.Store(); });
    if (!triggered && b.Fired())
        state.SkipWithError("the trigger fired: this measured the path after it");
}

void BM_BatchAfterTrigger(benchmark::State& state) { Batch(state, true); }
BENCHMARK(BM_BatchAfterTrigger)->Arg(1)->Arg(4)->Arg(16)->UseManualTime();

void BM_BatchWaitingForTrigger(benchmark::State& state) { Batch(state, false); }
BENCHMARK(BM_BatchWaitingForTrigger)->Arg(1)->Arg(4)->Arg(16)->UseManualTime();

// The conversion alone, per kernel: a pass in the worker's chunks of
// BLOCK_CONVERT_SCANS scans, every position of each chunk at once.
void BM_Convert(benchmark::State& state) {
    const BlockConvertVariant& variant =
        Block_Convert_Variants()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(variant.name);
    if (!variant.runnable()) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const int positions = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> raw = Pass_Words();
    const std::int32_t scans = FIFO_READ_MAX_WORDS / positions;
    const RangeCoefficients c = Coefficients_Default();
    std::int32_t offsets[16];
    double gains[16];
    std::vector<std::vector<std::int16_t>> codes(positions,
                                                 std::vector<std::int16_t>(BLOCK_CONVERT_SCANS));
    std::int16_t* runs[16];
    for (int k = 0; k < positions; ++k) {
        offsets[k] = c.offset[k % RANGE_COUNT];
        gains[k] = c.gain[k % RANGE_COUNT];
        runs[k] = codes[k].data();
    }
    Against_Memcpy(state, static_cast<std::int64_t>(scans) * positions, [&] {
        for (std::int32_t j = 0; j < scans; j += BLOCK_CONVERT_SCANS) {
            const std::int32_t chunk = std::min(BLOCK_CONVERT_SCANS, scans - j);
            Scans_Convert_With(variant, raw.data() + 2 * static_cast<std::size_t>(j) * positions,
                               positions, chunk, offsets, gains, runs);
        }
        benchmark::ClobberMemory();
    });
}

void Convert_Arguments(benchmark::internal::Benchmark* b) {
    for (std::size_t v = 0; v < Block_Convert_Variants().size(); ++v)
        for (int positions : {1, 2, 3, 4, 8, 16})
            b->Args({static_cast<std::int64_t>(v), positions});
}
BENCHMARK(BM_Convert)->Apply(Convert_Arguments)->UseManualTime();

}  // namespace
}  // namespace korvex
