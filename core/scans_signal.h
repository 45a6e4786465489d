/* SPDX-License-Identifier: MIT */
// The signal that wakes the callers of Korvex_Scans_Wait: a generation count
// that every change they wait for moves on. A stop, a release, a close and
// the worker's end move it always; the worker's pass that stored scans moves
// it only when the scans ready reach what the most modest waiter asks for,
// so a waiter for many scans is not woken by every pass. A waiter registers
// what it asks for and reads the generation before it looks at the slot, and
// sleeps only while the generation is unchanged, so no change between its
// look and its sleep is missed. The mutex guards the fields below alone and
// is never held while another lock is taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace korvex {

class ScansSignal {
public:
    // Registers a waiter for `min_scans` and answers the generation.
    std::uint64_t Wait_Begin(std::uint32_t min_scans) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++waiters_;
        if (min_scans < least_wanted_) least_wanted_ = min_scans;
        return generation_;
    }
    // The waiter leaves. While others wait, the least wanted stays as low as
    // it was: at worst they are woken early and look again.
    void Wait_End() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (--waiters_ == 0) least_wanted_ = std::numeric_limits<std::uint32_t>::max();
    }
    // Sleeps until the generation differs from `seen` or `deadline` passes;
    // answers the generation then.
    std::uint64_t Wait_Until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_until(guard, deadline, [&] { return generation_ != seen; });
        return generation_;
    }
    // Wakes every waiter: the acquisition's state changed.
    void Notify() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }
    // The worker stored scans; `ready` are ready now. Wakes the waiters if
    // that is enough for one of them.
    void Stored_Notify(std::uint32_t ready) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (waiters_ == 0 || ready < least_wanted_) return;
            ++generation_;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    int waiters_ = 0;
    std::uint32_t least_wanted_ = std::numeric_limits<std::uint32_t>::max();
};

}  // namespace korvex
