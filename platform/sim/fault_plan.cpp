// SPDX-License-Identifier: MIT
#include "platform/sim/fault_plan.h"

namespace korvex::sim {

void FaultPlan::Arm(FaultKind kind, std::uint32_t param, std::int32_t command, std::uint32_t skip,
                    bool persist) {
    kind_ = kind;
    param_ = param;
    command_ = command;
    skip_ = skip;
    persist_ = persist;
}

FaultHit FaultPlan::Match(std::int32_t command) {
    if (kind_ == FaultKind::NONE) return {};
    if (command_ != -1 && command_ != command) return {};
    if (skip_ > 0) {
        --skip_;
        return {};
    }
    const FaultHit hit{kind_, param_};
    if (!persist_) kind_ = FaultKind::NONE;
    return hit;
}

}  // namespace korvex::sim
