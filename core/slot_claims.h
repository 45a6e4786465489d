/* SPDX-License-Identifier: MIT */
// Claims: which slots an open or a close is working on, and which interfaces
// the library uses (held by a slot, or being probed by an open). They are the
// only state shared between the opens and closes of different units, under
// one library-wide lock that is held for a few instructions at a time and
// never across a transfer, a wait for a worker or another lock. A claim that
// must wait (for an open or close of the same ID, or for another open's probe
// of the same interface) lets the lock go while it waits, so no open, close
// or probe of one unit ever holds up another unit's close.
//
// Each claim is a scoped object: its destructor settles what the operation
// left undone, also when an exception ends it.
#pragma once

#include "platform/platform.h"

namespace korvex {

class ProbeClaim;

// An open's claim on its slot. Taking it waits while another open or a close
// of the same ID is under way, then finds the slot either open (not taken:
// the open answers ALREADY_OPEN, having touched nothing) or free.
class OpenClaim {
public:
    explicit OpenClaim(int unit_id);
    // Without Opened(): the slot is free again and its interface let go.
    ~OpenClaim();
    OpenClaim(const OpenClaim&) = delete;
    OpenClaim& operator=(const OpenClaim&) = delete;

    bool Taken() const { return taken_; }
    // The interface that `probe` holds becomes the slot's, in the same step
    // in which the probe lets it go: no other open ever probes or takes it
    // until the slot's close has released its handle.
    void Interface_Keep(ProbeClaim& probe);
    // The slot is open: it stays claimed until a close.
    void Opened() { opened_ = true; }

private:
    int unit_id_;
    bool taken_ = false;
    bool opened_ = false;
};

// A close's claim on its slot. Taking it waits while another close of the
// same ID is under way. Not taken when the slot is not open, or is still
// being opened (the close then comes before that open, and does nothing).
class CloseClaim {
public:
    explicit CloseClaim(int unit_id);
    // After Closed(): the slot is free and its interface let go. Without it
    // the slot stays open as it was.
    ~CloseClaim();
    CloseClaim(const CloseClaim&) = delete;
    CloseClaim& operator=(const CloseClaim&) = delete;

    bool Taken() const { return taken_; }
    // The slot's handle has been released.
    void Closed() { closed_ = true; }

private:
    int unit_id_;
    bool taken_ = false;
    bool closed_ = false;
};

// An open's claim on one interface for the length of its probe. Taking it
// waits while another open probes the same interface (one probe, bounded by
// its transfers), so two probes never meet on one interface and an open
// never passes its unit over because another open had it open just then.
// Not taken when a slot holds the interface: it is then never opened.
// `name` must outlive the claim.
class ProbeClaim {
public:
    explicit ProbeClaim(const platform::InterfaceName& name);
    ~ProbeClaim();
    ProbeClaim(const ProbeClaim&) = delete;
    ProbeClaim& operator=(const ProbeClaim&) = delete;

    bool Taken() const { return taken_; }

private:
    friend class OpenClaim;
    const platform::InterfaceName& name_;
    bool taken_ = false;
};

// The name of the interface that slot `unit_id` (0..15) holds, copied under
// the claims lock, so that a close or a new open of the unit running at the
// same time never leaves it half-copied. False when the slot is not open (a
// close under way still holds its interface: true until it has let it go).
bool Interface_Name_Held(int unit_id, platform::InterfaceName* name);

}  // namespace korvex
