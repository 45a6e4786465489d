// SPDX-License-Identifier: MIT
// Korvex_Calibration_Get and Korvex_Calibration_Block_Get: what the latest
// open of a unit read and derived, for diagnostics.
//
// Both copy under io_lock: the open writes the coefficients and the block
// while it holds io_lock and the slot already reads as open, so a copy taken
// under the lock with the slot still open is whole and from one open, even
// when a close and a new open of the unit run at the same time.
#include <cstring>

#include "calibration/calibration.h"
#include "core/export_guard.h"

namespace korvex {
namespace {

static_assert(KORVEX_RANGE_COUNT == RANGE_COUNT && KORVEX_CAL_BLOCK_BYTES == CAL_BLOCK_BYTES);

// Runs `copy` on the open slot under io_lock. STATUS_NOT_OPEN when the slot
// is not open (also when a close came first); STATUS_BUSY when io_lock stays
// held beyond IO_LOCK_TIMEOUT_MS, as for the status read and the fetch.
template <typename Copy>
StatusCode Slot_Copy(UnitSlot& slot, Copy&& copy) {
    if (!slot.io_lock.Acquire_Bounded()) return STATUS_BUSY;
    IoLockHeld held(slot.io_lock, std::adopt_lock);
    if (slot.is_open.load() != 1) return STATUS_NOT_OPEN;
    copy(slot);
    return STATUS_OK;
}

StatusCode Calibration_Get(std::int16_t unit_id, KorvexCalibration* calibration) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (calibration == nullptr) return STATUS_BAD_PARAMETER;
    KorvexCalibration copy{};
    const StatusCode status = Slot_Copy(*slot, [&](const UnitSlot& s) {
        std::memcpy(copy.range_offset, s.range_offset, sizeof copy.range_offset);
        std::memcpy(copy.range_gain, s.range_gain, sizeof copy.range_gain);
        copy.from_block = s.cal_from_block;
    });
    if (status == STATUS_OK) *calibration = copy;
    return status;
}

StatusCode Calibration_Block_Get(std::int16_t unit_id, std::uint8_t* block) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (block == nullptr) return STATUS_BAD_PARAMETER;
    std::uint8_t copy[CAL_BLOCK_BYTES];
    const StatusCode status =
        Slot_Copy(*slot, [&](const UnitSlot& s) { std::memcpy(copy, s.cal_block, sizeof copy); });
    if (status == STATUS_OK) std::memcpy(block, copy, sizeof copy);
    return status;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Calibration_Get(int16_t unit_id,
                                                      KorvexCalibration* calibration) {
    return korvex::Export_Guard([&] { return korvex::Calibration_Get(unit_id, calibration); });
}

extern "C" KORVEX_API uint16_t Korvex_Calibration_Block_Get(int16_t unit_id, uint8_t* block) {
    return korvex::Export_Guard([&] { return korvex::Calibration_Block_Get(unit_id, block); });
}
