// SPDX-License-Identifier: MIT
// Korvex_Device_Open and Korvex_Device_Close.
//
// Opens and closes of different units run side by side: each works under
// claims (core/slot_claims.h) that are taken and settled in moments, never
// under a lock held across its transfers, so the close of a healthy unit
// does not wait for an open that probes a silent one. The claims also keep
// the guarantees a single lock gave: two opens of one ID, or an open racing
// a close, never corrupt a slot; two opens never probe one interface at
// once, and none opens an interface that a slot holds.
//
// The open holds the slot's io_lock from the moment the slot reads as open
// until the coefficients are loaded: another thread's exchange on the unit
// waits until the open is complete instead of interleaving with the
// calibration read. The slot's io_lock is a member that lives as long as the
// table, so its "creation" at the open cannot fail and a stale caller never
// touches a destroyed lock.
#include <mutex>

#include "calibration/calibration.h"
#include "core/acquisition_release.h"
#include "core/export_guard.h"
#include "core/slot_claims.h"
#include "core/unit_table.h"
#include "device/interfaces.h"
#include "device/unit_probe.h"

namespace korvex {
namespace {

// The name of the first usable interface whose probe answers `unit_id`; its
// interface is then the slot's (claim). Null when none answers.
const platform::InterfaceName* Unit_Find(const std::vector<platform::InterfaceEntry>& entries,
                                         std::uint16_t unit_id, OpenClaim& claim) {
    for (const platform::InterfaceEntry& entry : entries) {
        if (!Interface_Name_Usable(entry)) continue;
        ProbeClaim probe(entry.name);
        if (probe.Taken() && Unit_Id_Probe(entry.name) == unit_id) {
            claim.Interface_Keep(probe);
            return &entry.name;
        }
    }
    return nullptr;
}

StatusCode Device_Open(std::uint16_t unit_id) {
    if (unit_id >= MAX_UNITS) return STATUS_BAD_ID;
    OpenClaim claim(unit_id);
    if (!claim.Taken()) return STATUS_ALREADY_OPEN;
    UnitSlot& slot = Slot_At(unit_id);

    const std::vector<platform::InterfaceEntry> entries = Interfaces_List();
    if (entries.size() > MAX_UNITS) return STATUS_TOO_MANY_UNITS;
    const platform::InterfaceName* name = Unit_Find(entries, unit_id, claim);
    if (name == nullptr) return STATUS_NOT_FOUND;

    // Opened anew by the name the probe answered on, not by member index: the
    // interface at an index may change between two enumerations.
    std::unique_ptr<platform::UsbInterface> usb = platform::Interface_Open(*name);
    if (usb == nullptr) return STATUS_OPEN_FAILED;

    IoLockHeld held(slot.io_lock);
    slot.usb = std::move(usb);
    slot.is_open.store(1);
    if (Calibration_Load(slot) != STATUS_OK) {
        slot.is_open.store(0);
        slot.usb.reset();
        return STATUS_TRANSFER_FAILED;
    }
    slot.prepared.store(0);
    slot.running.store(0);
    claim.Opened();
    return STATUS_OK;
}

void Device_Close(std::uint16_t unit_id) {
    if (unit_id >= MAX_UNITS) return;
    CloseClaim claim(unit_id);
    if (!claim.Taken()) return;
    UnitSlot& slot = Slot_At(unit_id);
    std::lock_guard<std::mutex> control(slot.control_lock);
    // From here a waiter in Korvex_Scans_Wait answers STATUS_NOT_OPEN, even
    // if it sees the worker end before the slot is closed.
    slot.closing.store(1);
    slot.scans_signal.Notify();
    // Waits for the worker however long its last pass takes: the handle and
    // the buffers must outlive it.
    Acquisition_Release(slot, WorkerWait::UNTIL_ENDED);
    {
        // Waits for every in-flight exchange (each bounded) before the handle goes.
        IoLockHeld held(slot.io_lock);
        slot.is_open.store(0);
        slot.usb.reset();
    }
    slot.closing.store(0);
    slot.scans_signal.Notify();
    claim.Closed();
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Device_Open(uint16_t unit_id) {
    return korvex::Export_Guard([&] { return korvex::Device_Open(unit_id); });
}

extern "C" KORVEX_API void Korvex_Device_Close(uint16_t unit_id) {
    korvex::Export_Guard([&] {
        korvex::Device_Close(unit_id);
        return korvex::STATUS_OK;
    });
}
