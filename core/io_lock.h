/* SPDX-License-Identifier: MIT */
// io_lock: the per-unit lock that serialises the exchanges on the unit's pipes
// and guards the acquisition indices. A timed mutex, so that every wait is
// bounded by IO_LOCK_TIMEOUT_MS, with thread-safety annotations.
//
// It is built from a mutex and a condition variable rather than on
// std::timed_mutex: libstdc++ implements try_lock_for with
// pthread_mutex_clocklock, which ThreadSanitizer (GCC 12) does not intercept,
// so every timed acquisition would be invisible to it and every release a
// false "unlock of an unlocked mutex".
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/thread_annotations.h"

namespace korvex {

inline constexpr int IO_LOCK_TIMEOUT_MS = 3000;

class CAPABILITY("mutex") IoLock {
public:
    // True when the lock was obtained within IO_LOCK_TIMEOUT_MS.
    bool Acquire_Bounded() TRY_ACQUIRE(true) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!released_.wait_for(guard, std::chrono::milliseconds(IO_LOCK_TIMEOUT_MS),
                                [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    // Unbounded wait: only for paths whose every other holder is itself
    // bounded (the release after the worker has ended, the close).
    void Acquire() ACQUIRE() {
        std::unique_lock<std::mutex> guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    void Release() RELEASE() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

// Scoped holder for a lock obtained by Acquire_Bounded or Acquire.
class SCOPED_CAPABILITY IoLockHeld {
public:
    explicit IoLockHeld(IoLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
    // Adopts a lock already obtained.
    IoLockHeld(IoLock& lock, std::adopt_lock_t) REQUIRES(lock) : lock_(lock) {}
    ~IoLockHeld() RELEASE() { lock_.Release(); }
    IoLockHeld(const IoLockHeld&) = delete;
    IoLockHeld& operator=(const IoLockHeld&) = delete;

private:
    IoLock& lock_;
};

}  // namespace korvex
