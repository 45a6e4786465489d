/* SPDX-License-Identifier: MIT */
// The signal that wakes the callers of Korvex_Scans_Wait: a generation count
// that every change they wait for moves on. The worker moves it at the end of
// every pass that stored scans and at its own end; a stop, a release and a
// close move it too. A waiter reads the generation before it looks at the
// slot and sleeps only while it is unchanged, so no change between its look
// and its sleep is missed. The mutex guards the generation alone and is never
// held while another lock is taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvex {

class ScansSignal {
public:
    std::uint64_t Generation() {
        std::lock_guard<std::mutex> guard(mutex_);
        return generation_;
    }
    // Wakes every waiter.
    void Notify() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }
    // Sleeps until the generation differs from `seen` or `deadline` passes.
    void Wait_Until(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        changed_.wait_until(guard, deadline, [&] { return generation_ != seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t generation_ = 0;  // guarded by mutex_
};

}  // namespace korvex
