/* SPDX-License-Identifier: MIT */
// The unit's calibration: the block read at the open, the coefficients
// derived from it, and the conversion of raw words with them.
#pragma once

#include <cstdint>

#include "calibration/coefficients.h"
#include "core/status.h"
#include "core/unit_table.h"

namespace korvex {

// CMD_CAL_READ: request 0xB0 (1 byte); reply the 128-byte block.
// Reads the block into the slot's cal_block. Runs inside the open, which
// holds io_lock so that no other thread's exchange can come between. Bytes
// the unit did not send read as 0 (never what an earlier open left), and
// *received tells how many it sent. STATUS_OK (a block cut short included,
// when nothing followed it in the pipe's quiet time), STATUS_NOT_OPEN
// (nothing sent) or STATUS_TRANSFER_FAILED.
StatusCode Calibration_Block_Read(UnitSlot& slot, std::size_t* received) REQUIRES(slot.io_lock);

// Reads the block and sets all 14 offset/gain pairs: derived from the block
// when it bears "CAL" (byte 3 is set to 0 in the copy and never matters) and
// delivered every byte the derivation reads; the defaults otherwise, so that
// a short block never yields infinite or stale coefficients. STATUS_OK
// whenever the block was read; on a failed read the coefficients are left
// as they were and the read's status is returned.
StatusCode Calibration_Load(UnitSlot& slot) REQUIRES(slot.io_lock);

// Raw word (high byte first, bit 15 ignored) to a code 0..4095 in range r
// (0..13, validated by the caller).
inline std::int16_t Code_Convert(const UnitSlot& slot, int range, std::uint16_t word) {
    return Code_From_Raw(slot.range_offset[range], slot.range_gain[range], word);
}

}  // namespace korvex
