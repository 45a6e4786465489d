/* SPDX-License-Identifier: MIT */
// The fault armed on one simulated unit, and which request it hits: the
// (skip+1)-th matching request from the arming on, and with `persist` every
// matching request after it too. Not thread-safe: the unit's lock guards it.
#pragma once

#include <cstdint>

namespace korvex::sim {

// Values as KorvexSimFault.
enum class FaultKind : std::int32_t {
    NONE = 0,
    WRITE_FAIL = 1,
    READ_FAIL = 2,
    SHORT = 3,
    LATE = 4,
    SILENT = 5,
    UNPLUG = 6,
    STALL = 7,
    // The read times out; the reply comes `param` ms after that, or, when
    // the IN pipe reset that follows ends before it has come, `param` ms
    // after that reset, and waits in the pipe for the next read.
    LATE_QUEUED = 8,
};

struct FaultHit {
    FaultKind kind = FaultKind::NONE;
    std::uint32_t param = 0;
};

class FaultPlan {
public:
    // `command` -1 matches every request. Replaces the earlier fault;
    // FaultKind::NONE disarms.
    void Arm(FaultKind kind, std::uint32_t param, std::int32_t command, std::uint32_t skip,
             bool persist);

    // Called once per request, with its command byte (-1 for an empty
    // request, which only a fault for any request matches). Returns the
    // fault that hits this request, or NONE.
    FaultHit Match(std::int32_t command);

private:
    FaultKind kind_ = FaultKind::NONE;
    std::uint32_t param_ = 0;
    std::int32_t command_ = -1;
    std::uint32_t skip_ = 0;
    bool persist_ = false;
};

}  // namespace korvex::sim
