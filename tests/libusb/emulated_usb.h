/* SPDX-License-Identifier: MIT */
// An emulated USB bus for the Linux backend: a umockdev testbed whose device
// nodes answer the usbfs ioctls that libusb makes. Each device answers
// GET_DESCRIPTOR(BOS) and the MS OS 2.0 vendor request from its spec, and,
// if it is a unit, feeds every bulk OUT URB to its UnitModel and fills every
// bulk IN URB from it: the same model as behind the in-process backend.
//
// As the kernel does, an interface that one open file has claimed is
// refused (EBUSY) to the others until released, and a bulk IN URB that the
// unit's reply overruns (a length that is not a whole number of 512-byte
// packets) ends with -EOVERFLOW. Everything a device receives is logged, so
// a test can tell what reached which device. The ioctls are answered on umockdev's own thread and
// never wait there: an IN URB for which the unit has no reply yet stays in flight (as the unit
// NAKs) and is completed by a later reap.
//
// Make the EmulatedUsb before libusb is initialised and end libusb before
// destroying it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/libusb/usb_descriptors.h"

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;
struct _UMockdevIoctlData;

namespace korvex::sim {
class UnitModel;
}

namespace korvex::test {

struct DeviceSpec {
    std::string port;          // sysfs name: "<bus>-<port>[.<port>...]", e.g. "1-1.2"
    std::uint8_t address = 0;  // device number on its bus, 1..127, unique per bus
    Bytes descriptors;         // device and configuration descriptors
    Bytes bos;                 // empty: GET_DESCRIPTOR(BOS) stalls
    Bytes descriptor_set;      // empty: the MS OS 2.0 vendor request stalls
    std::uint8_t vendor_code = UNIT_VENDOR_CODE;
    sim::UnitModel* unit = nullptr;  // answers the bulk pipes; null: bulk URBs stall
    bool kernel_driver = false;      // a kernel driver is bound to every interface
};

struct ControlRequest {
    std::uint8_t request_type = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    bool operator==(const ControlRequest&) const = default;
};

enum class UsbEvent {
    CLAIM,
    CLAIM_REFUSED,
    RELEASE,
    IN_CLEAR_HALT,
    BULK_OUT,
    BULK_IN,
    DISCARD,
    DRIVER_DETACH,
    DRIVER_ATTACH
};

struct DeviceLog {
    std::vector<ControlRequest> controls;
    std::vector<UsbEvent> events;
    int Count(UsbEvent event) const;
};

class EmulatedDevice {
public:
    explicit EmulatedDevice(const DeviceSpec& spec);
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    DeviceLog Log() const;
    // IN URBs fail with a stall until CLEAR_HALT on 0x81.
    void In_Stall_Set(bool stalled);
    // The next `count` IN URBs complete no sooner than `delay` after they
    // were submitted (a slow unit).
    void In_Delay_Set(std::chrono::milliseconds delay, int count);
    bool Driver_Bound(unsigned interface_number) const;

    const DeviceSpec& Spec() const { return spec_; }

    // Answers one usbfs ioctl; runs on umockdev's thread.
    bool Ioctl_Handle(_UMockdevIoctlClient* client);
    // An open file of the device node was closed: its URBs go with it.
    void Client_Vanished(_UMockdevIoctlClient* client);

private:
    friend class EmulatedUsb;
    // URBs belong to the open file they were submitted on, as in the kernel:
    // every file is reaped on its own.
    struct Urb {
        _UMockdevIoctlClient* client = nullptr;
        _UMockdevIoctlData* urb = nullptr;     // our reference
        _UMockdevIoctlData* buffer = nullptr;  // our reference; null for no data
        std::uint8_t endpoint = 0;
        int length = 0;
        int status = 0;
        int actual = 0;
        std::chrono::steady_clock::time_point due;
    };

    void Submit(_UMockdevIoctlClient* client, _UMockdevIoctlData* arg);
    void Control_Answer(Urb& urb);
    void Pending_Advance();
    void Urb_Finish(Urb urb, int status, int actual);
    void Urb_Drop(Urb& urb);

    const DeviceSpec spec_;
    mutable std::mutex lock_;
    DeviceLog log_;
    bool gone_ = false;
    bool in_stalled_ = false;
    std::chrono::milliseconds in_delay_{0};
    int in_delay_count_ = 0;
    std::set<unsigned> detached_;
    std::map<unsigned, _UMockdevIoctlClient*> claims_;  // interface -> the file that claimed it
    std::deque<Urb> in_flight_;  // IN URBs the unit has not answered yet, oldest first
    std::deque<Urb> done_;       // completed, waiting to be reaped on their file
};

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb&) = delete;
    EmulatedUsb& operator=(const EmulatedUsb&) = delete;

    EmulatedDevice& Device_Add(const DeviceSpec& spec);
    // The device goes away: its in-flight URBs end as on a disconnect, every
    // later usbfs call on it fails with ENODEV, and udev reports "remove".
    void Device_Unplug(EmulatedDevice& device);

private:
    _UMockdevTestbed* testbed_ = nullptr;
    std::vector<std::unique_ptr<EmulatedDevice>> devices_;
    std::vector<_UMockdevIoctlBase*> handlers_;
};

}  // namespace korvex::test
