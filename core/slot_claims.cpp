// SPDX-License-Identifier: MIT
#include "core/slot_claims.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/thread_annotations.h"
#include "core/unit_table.h"

namespace korvex {
namespace {

enum class SlotState { FREE, OPENING, OPEN, CLOSING };

// The claims lock, annotated, with the one condition every waiting claim
// waits for: some claim changed.
class CAPABILITY("mutex") ClaimsLock {
public:
    void Acquire() ACQUIRE() { mutex_.lock(); }
    void Release() RELEASE() { mutex_.unlock(); }
    // Lets the lock go until a claim changes, then holds it again.
    void Change_Wait() REQUIRES(this) {
        std::unique_lock<std::mutex> held(mutex_, std::adopt_lock);
        changed_.wait(held);
        held.release();
    }
    void Change_Signal() { changed_.notify_all(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class SCOPED_CAPABILITY ClaimsHeld {
public:
    explicit ClaimsHeld(ClaimsLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.Acquire(); }
    ~ClaimsHeld() RELEASE() { lock_.Release(); }
    ClaimsHeld(const ClaimsHeld&) = delete;
    ClaimsHeld& operator=(const ClaimsHeld&) = delete;

private:
    ClaimsLock& lock_;
};

// Every step below takes the lock itself; the claims' constructors and
// destructors only call them (the analysis does not look into constructors
// and destructors).
class Claims {
public:
    // An open's claim: false when the slot is open already.
    bool Open_Take(int id) {
        ClaimsHeld hold(lock_);
        while (state_[id] == SlotState::OPENING || state_[id] == SlotState::CLOSING)
            lock_.Change_Wait();
        if (state_[id] == SlotState::OPEN) return false;
        state_[id] = SlotState::OPENING;
        return true;
    }
    void Open_Settle(int id, bool opened) {
        {
            ClaimsHeld hold(lock_);
            state_[id] = opened ? SlotState::OPEN : SlotState::FREE;
            if (!opened) held_[id].reset();
        }
        lock_.Change_Signal();
    }
    // A close's claim: false when the slot is not open.
    bool Close_Take(int id) {
        ClaimsHeld hold(lock_);
        while (state_[id] == SlotState::CLOSING) lock_.Change_Wait();
        if (state_[id] != SlotState::OPEN) return false;
        state_[id] = SlotState::CLOSING;
        return true;
    }
    void Close_Settle(int id, bool closed) {
        {
            ClaimsHeld hold(lock_);
            state_[id] = closed ? SlotState::FREE : SlotState::OPEN;
            if (closed) held_[id].reset();
        }
        lock_.Change_Signal();
    }
    // A probe's claim: false when a slot holds the interface.
    bool Probe_Take(const platform::InterfaceName& name) {
        ClaimsHeld hold(lock_);
        for (;;) {
            if (Held(name)) return false;
            if (Probing(name) == probing_.end()) break;
            lock_.Change_Wait();
        }
        probing_.push_back(name);
        return true;
    }
    // The probe's interface given up, or (keeper >= 0) made slot keeper's.
    void Probe_Settle(const platform::InterfaceName& name, int keeper) {
        {
            ClaimsHeld hold(lock_);
            if (keeper >= 0) held_[keeper] = name;
            probing_.erase(Probing(name));
        }
        lock_.Change_Signal();
    }

    // The interface an open slot holds: false while the slot is free or its
    // open has not yet succeeded.
    bool Held_Name(int id, platform::InterfaceName* name) {
        ClaimsHeld hold(lock_);
        const bool open = state_[id] == SlotState::OPEN || state_[id] == SlotState::CLOSING;
        if (!open || !held_[id].has_value()) return false;
        *name = *held_[id];
        return true;
    }

private:
    bool Held(const platform::InterfaceName& name) const REQUIRES(lock_) {
        return std::any_of(std::begin(held_), std::end(held_),
                           [&](const auto& h) { return h.has_value() && *h == name; });
    }
    std::vector<platform::InterfaceName>::iterator Probing(const platform::InterfaceName& name)
        REQUIRES(lock_) {
        return std::find(probing_.begin(), probing_.end(), name);
    }

    ClaimsLock lock_;
    SlotState state_[MAX_UNITS] GUARDED_BY(lock_) = {};
    // The interface each slot holds, from the probe that found its unit until
    // its close has released the handle.
    std::optional<platform::InterfaceName> held_[MAX_UNITS] GUARDED_BY(lock_);
    // The interfaces being probed now, one open each.
    std::vector<platform::InterfaceName> probing_ GUARDED_BY(lock_);
};

// Made on first use and never destroyed, like the unit table: a thread still
// in an open at process exit must not find it torn down.
Claims& Claims_Get() {
    static Claims& claims = *new Claims;
    return claims;
}

}  // namespace

OpenClaim::OpenClaim(int unit_id) : unit_id_(unit_id), taken_(Claims_Get().Open_Take(unit_id)) {}

OpenClaim::~OpenClaim() {
    if (taken_) Claims_Get().Open_Settle(unit_id_, opened_);
}

void OpenClaim::Interface_Keep(ProbeClaim& probe) {
    Claims_Get().Probe_Settle(probe.name_, unit_id_);
    probe.taken_ = false;
}

CloseClaim::CloseClaim(int unit_id) : unit_id_(unit_id), taken_(Claims_Get().Close_Take(unit_id)) {}

CloseClaim::~CloseClaim() {
    if (taken_) Claims_Get().Close_Settle(unit_id_, closed_);
}

bool Interface_Name_Held(int unit_id, platform::InterfaceName* name) {
    return Claims_Get().Held_Name(unit_id, name);
}

ProbeClaim::ProbeClaim(const platform::InterfaceName& name)
    : name_(name), taken_(Claims_Get().Probe_Take(name)) {}

ProbeClaim::~ProbeClaim() {
    if (taken_) Claims_Get().Probe_Settle(name_, -1);
}

}  // namespace korvex
