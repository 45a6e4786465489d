// SPDX-License-Identifier: MIT
#include "stall_registry.h"

#include <algorithm>
#include <tuple>

namespace korvex::scope {

// Keeps one record per reading connection in a list that every method locks, so a caller pairs
// Reading_Begin with Reading_End by id, and Reading_Yields only judges, leaving the record in
// place.
std::uint64_t StallRegistry::Reading_Begin(const std::string& address, Clock::time_point since) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    readings_.push_back({id, address, since});
    return id;
}

void StallRegistry::Reading_End(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(readings_, [id](const Reading& r) { return r.id == id; });
}

bool StallRegistry::Reading_Yields(std::uint64_t id, Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    const auto self = std::find_if(readings_.begin(), readings_.end(),
                                   [id](const Reading& r) { return r.id == id; });
    if (self == readings_.end() || now - self->since <= STALL_AFTER) return false;
    const auto newer_stalled =
        std::count_if(readings_.begin(), readings_.end(), [&](const Reading& r) {
            // Ties on since are settled by id, which gives the stalled connections one strict
            // order. With nine stalled on one address, the oldest counts eight newer and yields;
            // the next counts seven and stays.
            return r.address == self->address && now - r.since > STALL_AFTER &&
                   std::tie(r.since, r.id) > std::tie(self->since, self->id);
        });
    return static_cast<std::size_t>(newer_stalled) >= STALLED_PER_CLIENT_MAX;
}

}  // namespace korvex::scope
