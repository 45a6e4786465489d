// io_lock: the per-unit lock that serialises the exchanges on the unit's pipes
// and guards the acquisition indices. A std::timed_mutex, so that every wait
// is bounded by IO_LOCK_TIMEOUT_MS; wrapped to carry thread-safety
// annotations.
#pragma once

#include <chrono>
#include <mutex>

#include "core/thread_annotations.h"

namespace korvex {

inline constexpr int IO_LOCK_TIMEOUT_MS = 3000;

class CAPABILITY("mutex") IoLock {
public:
    // True when the lock was obtained within IO_LOCK_TIMEOUT_MS.
    bool Acquire_Bounded() TRY_ACQUIRE(true) {
        return mutex_.try_lock_for(std::chrono::milliseconds(IO_LOCK_TIMEOUT_MS));
    }
    // Unbounded wait: only for paths whose every other holder is itself
    // bounded (the release after the worker has ended, the close).
    void Acquire() ACQUIRE() { mutex_.lock(); }
    void Release() RELEASE() { mutex_.unlock(); }

private:
    std::timed_mutex mutex_;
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
