// The worker's batch (conversion into the rings, with and without the
// trigger test) and the fetch, at the largest pass the worker makes: 200000
// words. Figures are words per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "acquisition/batch_store.h"
#include "calibration/coefficients.h"
#include "korvex.h"

namespace korvex {
namespace {

struct Bench {
    std::unique_ptr<UnitSlot> slot = std::make_unique<UnitSlot>();
    std::vector<std::vector<std::int16_t>> rings;
    std::vector<std::uint8_t> raw;
    std::int32_t scans;

    Bench(int positions, bool triggered) : rings(positions) {
        scans = FIFO_READ_MAX_WORDS / positions;
        const RangeCoefficients c = Coefficients_Default();
        std::memcpy(slot->range_offset, c.offset, sizeof c.offset);
        std::memcpy(slot->range_gain, c.gain, sizeof c.gain);
        SamplingSettings& s = slot->settings;
        s.channel_count = static_cast<std::int8_t>(positions);
        s.sample_count = 4 * scans;
        s.pretrigger_count = 0;
        s.trigger_mode = TRIGGER_RISING;  // never fires on the data below
        s.trigger_level = 4000;
        for (int k = 0; k < positions; ++k) {
            s.range[k] = static_cast<std::int8_t>(k % RANGE_COUNT);
            rings[k].resize(static_cast<std::size_t>(s.sample_count));
            slot->channel_buffer[k] = rings[k].data();
        }
        raw.resize(2 * static_cast<std::size_t>(FIFO_READ_MAX_WORDS));
        for (std::size_t i = 0; i < raw.size(); i += 2) {
            raw[i] = static_cast<std::uint8_t>((i * 7) >> 8) & 0x7F;
            raw[i + 1] = static_cast<std::uint8_t>(i * 13);
        }
        IoLockHeld held(slot->io_lock);
        slot->triggered = triggered ? 1 : 0;
    }

    void Store() {
        IoLockHeld held(slot->io_lock);
        slot->unread_count = 0;  // never completes: every batch stores everything
        slot->running.store(1);
        benchmark::DoNotOptimize(Batch_Store(*slot, raw.data(), scans));
    }
};

void BM_BatchAfterTrigger(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)), true);
    for (auto _ : state) b.Store();
    state.SetItemsProcessed(state.iterations() * b.scans * state.range(0));
}
BENCHMARK(BM_BatchAfterTrigger)->Arg(1)->Arg(4)->Arg(16);

void BM_BatchWaitingForTrigger(benchmark::State& state) {
    Bench b(static_cast<int>(state.range(0)), false);
    for (auto _ : state) b.Store();
    state.SetItemsProcessed(state.iterations() * b.scans * state.range(0));
}
BENCHMARK(BM_BatchWaitingForTrigger)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
}  // namespace korvex
