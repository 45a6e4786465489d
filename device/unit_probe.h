/* SPDX-License-Identifier: MIT */
// The unit ID probe: asks one interface for the ID set on its unit.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace korvex {

// The probe's answer when it has no unit ID to give.
inline constexpr std::uint16_t NO_UNIT_ID = 16;

// CMD_IDENTIFY: request F0 00 (2 bytes); reply byte 0 the unit ID, byte 1
// ignored. The reply lands in the request's buffer, so a reply without byte 0
// leaves 0xF0 there, which matches no unit ID.
//
// Opens the interface of that name on a temporary handle, resets its IN
// pipe and makes the exchange without io_lock; any failure on the way (an
// interface that another program has open, for one) answers NO_UNIT_ID. Returns the reply's byte 0
// zero-extended (0..255). Caller holds the interface's ProbeClaim (core/slot_claims.h), so no slot
// holds it and no other probe uses it meanwhile.
std::uint16_t Unit_Id_Probe(const platform::InterfaceName& name);

}  // namespace korvex
