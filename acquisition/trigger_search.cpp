// SPDX-License-Identifier: MIT
#include "acquisition/trigger_search.h"

#include "acquisition/trigger.h"

namespace korvex {
namespace {

// Searches in blocks of this many scans: each block is tested with one
// branch-free reduction the compiler vectorises, and only the block that
// holds a hit is looked at scan by scan.
constexpr std::int32_t SEARCH_BLOCK = 32;

// First index in [from, to) whose value satisfies `hit`, or `to`.
template <typename T, typename Hit>
std::int32_t First_Where(const T* values, std::int32_t from, std::int32_t to, Hit hit) {
    std::int32_t i = from;
    for (; i + SEARCH_BLOCK <= to; i += SEARCH_BLOCK) {
        int any = 0;
        for (std::int32_t k = 0; k < SEARCH_BLOCK; ++k) any |= hit(values[i + k]) ? 1 : 0;
        if (any) break;
    }
    for (; i < to; ++i)
        if (hit(values[i])) return i;
    return to;
}

// Modes 4 and 5: arm on the first code that `arms`, then fire on the first
// later code that `fires`. An armed value left by an earlier chunk carries
// over, and the armed scan itself never fires.
template <typename Arms, typename Fires>
std::int32_t Edge_Search(std::int16_t& state, const std::int16_t* codes, std::int32_t first,
                         std::int32_t count, Arms arms, Fires fires) {
    std::int32_t from = first;
    if (state < 0) {
        const std::int32_t armed = First_Where(codes, first, count, arms);
        if (armed == count) return count;
        state = codes[armed];
        from = armed + 1;
    }
    return First_Where(codes, from, count, [&](std::int16_t c) { return fires(c, state); });
}

}  // namespace

std::int32_t Trigger_Search(UnitSlot& slot, const ChunkView& chunk, std::int32_t first,
                            std::int32_t count) {
    if (first >= count) return count;
    const std::int16_t level = slot.settings.trigger_level;
    const std::int16_t* codes = chunk.watched;
    switch (slot.settings.trigger_mode) {
        case TRIGGER_SOFTWARE: return slot.soft_trigger.load() != 0 ? first : count;
        case TRIGGER_EXTERNAL:
        case TRIGGER_EXTERNAL_ALT:
            return First_Where(chunk.external, first, count, [](std::uint8_t e) { return e != 0; });
        case TRIGGER_RISING: {
            const int band = level - TRIGGER_HYSTERESIS;
            const auto arms = [band](std::int16_t c) { return band <= 0 ? c == 0 : c < band; };
            const auto fires = [level](std::int16_t c, std::int16_t s) {
                return c > s && c > level && s <= level;
            };
            return Edge_Search(slot.trigger_state, codes, first, count, arms, fires);
        }
        case TRIGGER_FALLING: {
            const int band = level + TRIGGER_HYSTERESIS;
            const auto arms = [band](std::int16_t c) {
                return band >= 4095 ? c == 4095 : c > band;
            };
            const auto fires = [level](std::int16_t c, std::int16_t s) {
                return c < s && c < level && s >= level;
            };
            return Edge_Search(slot.trigger_state, codes, first, count, arms, fires);
        }
        case TRIGGER_ABOVE:
            return First_Where(codes, first, count, [level](std::int16_t c) { return c > level; });
        case TRIGGER_BELOW:
            return First_Where(codes, first, count, [level](std::int16_t c) { return c < level; });
        default: return count;
    }
}

}  // namespace korvex
