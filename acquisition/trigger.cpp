// SPDX-License-Identifier: MIT
#include "acquisition/trigger.h"

namespace korvex {
namespace {

// The newest code of the watched list position: ring index write_pos - 1,
// or the ring's last index when write_pos has wrapped to 0.
std::int16_t Watched_Code(const UnitSlot& slot) REQUIRES(slot.io_lock) {
    const std::int32_t at =
        slot.write_pos == 0 ? slot.settings.sample_count - 1 : slot.write_pos - 1;
    return slot.channel_buffer[slot.settings.trigger_channel][at];
}

}  // namespace

bool Trigger_Check(UnitSlot& slot) {
    const std::int16_t level = slot.settings.trigger_level;
    switch (slot.settings.trigger_mode) {
        case TRIGGER_SOFTWARE: return slot.soft_trigger.load() != 0;
        case TRIGGER_EXTERNAL:
        case TRIGGER_EXTERNAL_ALT: return slot.external_bit != 0;
        case TRIGGER_RISING: {
            const std::int16_t c = Watched_Code(slot);
            if (slot.trigger_state < 0) {
                if (level - TRIGGER_HYSTERESIS <= 0) {
                    if (c == 0) slot.trigger_state = 0;
                } else if (c < level - TRIGGER_HYSTERESIS) {
                    slot.trigger_state = c;
                }
                return false;
            }
            return c > slot.trigger_state && c > level && slot.trigger_state <= level;
        }
        case TRIGGER_FALLING: {
            const std::int16_t c = Watched_Code(slot);
            if (slot.trigger_state < 0) {
                if (level + TRIGGER_HYSTERESIS >= 4095) {
                    if (c == 4095) slot.trigger_state = 4095;
                } else if (c > level + TRIGGER_HYSTERESIS) {
                    slot.trigger_state = c;
                }
                return false;
            }
            return c < slot.trigger_state && c < level && slot.trigger_state >= level;
        }
        case TRIGGER_ABOVE: return Watched_Code(slot) > level;
        case TRIGGER_BELOW: return Watched_Code(slot) < level;
        default: return false;
    }
}

}  // namespace korvex
