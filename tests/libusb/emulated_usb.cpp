// SPDX-License-Identifier: MIT
#include "tests/libusb/emulated_usb.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "simulator/unit_model.h"

namespace korvex::test {

namespace {

// Plays the kernel's side of usbfs for emulated devices. Device_Add ties a device node to an
// EmulatedDevice, and umockdev's signals then bring it each ioctl and each closed file. Submit
// turns a request into an Urb: control and bulk OUT transfers finish at once, while bulk IN ones
// queue in in_flight_ until Pending_Advance can end them. Finished URBs wait in done_ until the
// file that submitted them reaps them. The test and umockdev's thread share this state under
// lock_, which the private helpers expect their caller to hold.
constexpr std::uint32_t CAPABILITIES =
    USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
    USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr char DRIVER_NAME[] = "usbtest";
// The unit's bulk packets at high speed.
constexpr int USB_PACKET_BYTES = 512;
// A control URB's buffer starts with the 8-byte setup packet, and the data stage follows it in the
// same buffer.
constexpr std::size_t SETUP_LENGTH = 8;

// Puts the value together byte by byte, so the host's byte order does not matter: 00 0F gives
// 0x0F00.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Takes the digits before the dash, so "1-1.2" gives 1. std::stoul throws if the port does not
// start with a number.
unsigned Bus_Of(const std::string& port) {
    return static_cast<unsigned>(std::stoul(port.substr(0, port.find('-'))));
}

// The path is relative to /dev: port "1-1.2" with address 5 gives "bus/usb/001/005". The record
// and the ioctl handler both use it, so they name the same node.
std::string Node_Of(const DeviceSpec& spec) {
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/%03u/%03u", Bus_Of(spec.port), spec.address);
    return node;
}

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// A umockdev record of a USB device: sysfs attributes, udev properties and
// the device node.
std::string Device_Record(const DeviceSpec& spec) {
    const unsigned bus = Bus_Of(spec.port);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "E: BUSNUM=%03u\nE: DEVNUM=%03u\n", bus, spec.address);
    // Device_Unplug sends its event to this same path with /sys in front, so the two must stay in
    // step.
    std::string record = "P: /devices/" + spec.port + "\n";
    record += "N: " + Node_Of(spec) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    record += numbers;
    record += "E: DEVNAME=/dev/" + Node_Of(spec) + "\n";
    // The escaped \n stands for the newline that ends a sysfs value, and the real one ends the
    // line of the record.
    record += "A: busnum=" + std::to_string(bus) + "\\n\n";
    record += "A: devnum=" + std::to_string(spec.address) + "\\n\n";
    record += "A: bConfigurationValue=1\\n\n";
    // 480 Mbit/s is high speed, which goes with the 512-byte bulk packets assumed above.
    record += "A: speed=480\\n\n";
    // An H line carries a binary attribute as hex, so descriptors may contain zero bytes.
    record += "H: descriptors=" + Hex(spec.descriptors) + "\n";
    return record;
}

// Owns one reference returned by umockdev.
struct DataRef {
    UMockdevIoctlData* data;
    explicit DataRef(UMockdevIoctlData* d) : data(d) {}
    ~DataRef() {
        // Resolving the client's memory can fail and give null, so callers test data and the
        // destructor must cope with it.
        if (data != nullptr) umockdev_ioctl_data_unref(data);
    }
    // A copy would drop the same reference a second time.
    DataRef(const DataRef&) = delete;
    DataRef& operator=(const DataRef&) = delete;
};

// TRUE tells umockdev that the ioctl has been answered; FALSE leaves it to umockdev's own
// handling.
gboolean On_Ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    return static_cast<EmulatedDevice*>(device)->Ioctl_Handle(client) ? TRUE : FALSE;
}

void On_Client_Vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
    static_cast<EmulatedDevice*>(device)->Client_Vanished(client);
}

}  // namespace

int DeviceLog::Count(UsbEvent event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

EmulatedDevice::EmulatedDevice(const DeviceSpec& spec) : spec_(spec) {}

// URBs that were never answered or never reaped still hold umockdev references, so both lists are
// emptied here.
EmulatedDevice::~EmulatedDevice() {
    for (Urb& urb : in_flight_) Urb_Drop(urb);
    for (Urb& urb : done_) Urb_Drop(urb);
}

// Returns a copy made under the lock, so a test can read it while umockdev's thread goes on
// logging.
DeviceLog EmulatedDevice::Log() const {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
}

// Only sets the flag. IN URBs already in flight fail at the next submit or reap, when
// Pending_Advance sees it.
void EmulatedDevice::In_Stall_Set(bool stalled) {
    std::lock_guard<std::mutex> hold(lock_);
    in_stalled_ = stalled;
}

// Submit uses up the count, one per IN URB, so URBs already in flight keep their due time. A new
// call replaces what was left of the old count.
void EmulatedDevice::In_Delay_Set(std::chrono::milliseconds delay, int count) {
    std::lock_guard<std::mutex> hold(lock_);
    in_delay_ = delay;
    in_delay_count_ = count;
}

// The spec binds a driver to every interface, and detached_ lists the exceptions.
bool EmulatedDevice::Driver_Bound(unsigned interface_number) const {
    std::lock_guard<std::mutex> hold(lock_);
    return spec_.kernel_driver && detached_.count(interface_number) == 0;
}

void EmulatedDevice::Client_Vanished(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> hold(lock_);
    // Closing a file gives up its claims, as in the kernel. Otherwise a file that closed without a
    // release would block the interface for all others.
    std::erase_if(claims_, [&](const auto& claim) { return claim.second == client; });
    for (std::deque<Urb>* list : {&in_flight_, &done_}) {
        for (auto it = list->begin(); it != list->end();) {
            if (it->client != client) {
                ++it;
                continue;
            }
            // Urb has no destructor, so its references must be dropped by hand before the entry is
            // erased.
            Urb_Drop(*it);
            it = list->erase(it);
        }
    }
}

// Copies of an Urb share the same references, so just one of the copies may be dropped. The
// pointers are cleared so that dropping that copy again does nothing.
void EmulatedDevice::Urb_Drop(Urb& urb) {
    if (urb.buffer != nullptr) umockdev_ioctl_data_unref(urb.buffer);
    if (urb.urb != nullptr) umockdev_ioctl_data_unref(urb.urb);
    urb.buffer = urb.urb = nullptr;
}

// Hands the URB's references over to done_, so a caller must take it off in_flight_ as well. The
// status is a negative errno, as usbfs reports it.
void EmulatedDevice::Urb_Finish(Urb urb, int status, int actual) {
    urb.status = status;
    urb.actual = actual;
    done_.push_back(urb);
}

// Moves in-flight IN URBs on as far as the unit lets them: a gone device ends
// them all, a stalled pipe fails them, and the unit answers the first one
// once it is due and a reply is pending.
void EmulatedDevice::Pending_Advance() {
    while (!in_flight_.empty()) {
        // A copy, because pop_front below destroys the queue's own entry.
        Urb urb = in_flight_.front();
        // Tested before the stall, so an unplugged device reports -ESHUTDOWN even when its pipe is
        // stalled.
        if (gone_) {
            in_flight_.pop_front();
            Urb_Finish(urb, -ESHUTDOWN, 0);
            continue;
        }
        if (in_stalled_ || spec_.unit == nullptr) {
            // A stalled pipe never carries the reply this URB would have taken.
            if (spec_.unit != nullptr) spec_.unit->Reply_Drop();
            in_flight_.pop_front();
            Urb_Finish(urb, -EPIPE, 0);
            continue;
        }
        // Only the oldest URB is looked at, so later ones wait behind it and replies keep their
        // order. No timer wakes the queue: the next submit or reap tries again.
        if (std::chrono::steady_clock::now() < urb.due) return;
        std::uint8_t* data = urb.buffer != nullptr ? urb.buffer->data : nullptr;
        const sim::UnitModel::Reply reply =
            spec_.unit->Reply_Read(data, static_cast<std::size_t>(urb.length));
        if (!reply.pending) return;  // the unit NAKs: nothing to send yet
        in_flight_.pop_front();
        // A length of 700 leaves 188 bytes for the second 512-byte packet, so a longer reply
        // overruns it. A length of 1024 ends on a packet boundary, and the rest of the reply is
        // left for the next URB.
        if (reply.more && urb.length % USB_PACKET_BYTES != 0) {
            // The unit's packet overruns the URB: babble. What did not fit
            // of that packet is lost; its later packets stay in the unit.
            const std::size_t end = reply.offset + reply.length;
            // Skips to the next packet boundary. With end at 700, (700 + 511) / 512 is 2, so 1024
            // - 700 = 324 bytes are lost; an end already on a boundary skips none.
            spec_.unit->Reply_Skip(
                (end + USB_PACKET_BYTES - 1) / USB_PACKET_BYTES * USB_PACKET_BYTES - end);
            Urb_Finish(urb, -EOVERFLOW, static_cast<int>(reply.length));
            continue;
        }
        Urb_Finish(urb, 0, static_cast<int>(reply.length));
    }
}

// Submit has already checked that the buffer exists and holds at least the 8 setup bytes. The
// fields read here are the request type, request, value and index.
void EmulatedDevice::Control_Answer(Urb& urb) {
    const std::uint8_t* setup = urb.buffer->data;
    const ControlRequest request{setup[0], setup[1], Le16(setup + 2), Le16(setup + 4)};
    // The answer is limited both by the length asked for and by the space after the setup packet,
    // so the copy below stays inside the buffer.
    const std::size_t room = std::min<std::size_t>(Le16(setup + 6), urb.length - SETUP_LENGTH);
    // Logged before an answer is chosen, so requests that stall show up in the log too.
    log_.controls.push_back(request);

    const Bytes* answer = nullptr;
    // GET_DESCRIPTOR with 0x0F, the BOS type, in the high byte of the value and index 0 in the low
    // byte.
    if (request == ControlRequest{0x80, 0x06, 0x0F00, 0} && !spec_.bos.empty()) answer = &spec_.bos;
    // A vendor request to the device, whose index 7 asks for the MS OS 2.0 descriptor set.
    if (request == ControlRequest{0xC0, spec_.vendor_code, 0, 7} && !spec_.descriptor_set.empty())
        answer = &spec_.descriptor_set;
    if (answer == nullptr) {
        Urb_Finish(urb, -EPIPE, 0);
        return;
    }
    // Asking for less than the whole is normal: a request for 5 bytes of a 40-byte BOS gets 5. The
    // count reported leaves out the setup packet.
    const std::size_t n = std::min(room, answer->size());
    std::memcpy(urb.buffer->data + SETUP_LENGTH, answer->data(), n);
    Urb_Finish(urb, 0, static_cast<int>(n));
}

// Failures show in two places: a request that cannot be accepted fails the ioctl itself, while a
// stalled transfer is accepted and carries its error in the status seen at reap.
void EmulatedDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    Urb urb;
    urb.client = client;
    // This reference is kept until the URB is dropped, because reaping writes the result back
    // through it.
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (urb.urb == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* request = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    urb.endpoint = request->endpoint;
    urb.length = request->buffer_length;
    // A transfer without data has no buffer to resolve, so urb.buffer stays null.
    if (urb.length > 0)
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(urb.length), nullptr);

    if (request->type == USBDEVFS_URB_TYPE_CONTROL && urb.buffer != nullptr &&
        urb.length >= static_cast<int>(SETUP_LENGTH)) {
        Control_Answer(urb);
    } else if (request->type == USBDEVFS_URB_TYPE_BULK && urb.endpoint == 0x02) {
        log_.events.push_back(UsbEvent::BULK_OUT);
        if (spec_.unit == nullptr) {
            Urb_Finish(urb, -EPIPE, 0);
        } else {
            spec_.unit->Request_Receive(urb.buffer != nullptr ? urb.buffer->data : nullptr,
                                        static_cast<std::size_t>(urb.length));
            Urb_Finish(urb, 0, urb.length);
        }
    } else if (request->type == USBDEVFS_URB_TYPE_BULK && urb.endpoint == 0x81) {
        log_.events.push_back(UsbEvent::BULK_IN);
        // Without a delay the URB is due at once.
        urb.due = std::chrono::steady_clock::now();
        if (in_delay_count_ > 0) {
            --in_delay_count_;
            urb.due += in_delay_;
        }
        in_flight_.push_back(urb);
        // Tried right away, so a reply that is already pending completes the URB before the submit
        // is answered.
        Pending_Advance();
    } else {
        // The URB is in neither list at this point, so nothing else would release its references.
        Urb_Drop(urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // Means only that the URB was accepted, even if it has already ended with -EPIPE.
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Holds the lock for the whole call. The mutex is not recursive, so the helpers called from here
// must not lock it again. Returns false, with the ioctl left unanswered, only for a request it
// does not know.
bool EmulatedDevice::Ioctl_Handle(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> hold(lock_);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
    // After an unplug a client must still be able to collect its URBs, as
    // USBDEVFS_CAP_REAP_AFTER_DISCONNECT promises, so reaping and discarding stay open.
    if (gone_ && !reap && request != USBDEVFS_DISCARDURB) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }

    // The unsigned int argument of the simple ioctls.
    auto number_arg = [&](unsigned* value) {
        // The value is copied out, so the reference can end with the lambda.
        DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr));
        if (d.data == nullptr) return false;
        std::memcpy(value, d.data->data, sizeof(unsigned));
        return true;
    };

    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr));
            if (d.data != nullptr) std::memcpy(d.data->data, &CAPABILITIES, sizeof CAPABILITIES);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_GETDRIVER: {
            DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr));
            auto* query =
                d.data != nullptr ? reinterpret_cast<usbdevfs_getdriver*>(d.data->data) : nullptr;
            // ENODATA is how usbfs says that no driver is bound to the interface.
            if (query == nullptr || !spec_.kernel_driver ||
                detached_.count(query->interface) != 0) {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
                return true;
            }
            std::snprintf(query->driver, sizeof query->driver, "%s", DRIVER_NAME);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_IOCTL: {
            DataRef d(umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr));
            auto* command =
                d.data != nullptr ? reinterpret_cast<usbdevfs_ioctl*>(d.data->data) : nullptr;
            const unsigned interface_number =
                command != nullptr ? static_cast<unsigned>(command->ifno) : 0;
            // A detach counts only while the driver is bound, so a second one in a row gets
            // ENODATA and is not logged.
            if (command != nullptr &&
                command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT) &&
                spec_.kernel_driver && detached_.count(interface_number) == 0) {
                detached_.insert(interface_number);
                log_.events.push_back(UsbEvent::DRIVER_DETACH);
                umockdev_ioctl_client_complete(client, 0, 0);
            } else if (command != nullptr &&
                       command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT) &&
                       spec_.kernel_driver) {
                // Attaching an interface that was never detached also succeeds and is logged; the
                // erase then does nothing.
                detached_.erase(interface_number);
                log_.events.push_back(UsbEvent::DRIVER_ATTACH);
                umockdev_ioctl_client_complete(client, 0, 0);
            } else {
                umockdev_ioctl_client_complete(client, -1, ENODATA);
            }
            return true;
        }
        case USBDEVFS_CLAIMINTERFACE: {
            unsigned interface_number = 0;
            // The bound driver is tested before other files' claims, so CLAIM_REFUSED is logged
            // only when another file is the obstacle.
            if (!number_arg(&interface_number)) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
            } else if (spec_.kernel_driver && detached_.count(interface_number) == 0) {
                umockdev_ioctl_client_complete(client, -1, EBUSY);  // a driver holds it
            } else if (claims_.count(interface_number) != 0 &&
                       claims_[interface_number] != client) {
                log_.events.push_back(UsbEvent::CLAIM_REFUSED);
                umockdev_ioctl_client_complete(client, -1, EBUSY);  // another file holds it
            } else {
                // A file that already holds the interface may claim it again, which logs another
                // CLAIM.
                claims_[interface_number] = client;
                log_.events.push_back(UsbEvent::CLAIM);
                umockdev_ioctl_client_complete(client, 0, 0);
            }
            return true;
        }
        case USBDEVFS_RELEASEINTERFACE: {
            unsigned interface_number = 0;
            // A file can give up only its own claim; one held by another file stays in place.
            if (number_arg(&interface_number) && claims_.count(interface_number) != 0 &&
                claims_[interface_number] == client)
                claims_.erase(interface_number);
            log_.events.push_back(UsbEvent::RELEASE);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_CLEAR_HALT: {
            unsigned endpoint = 0;
            if (number_arg(&endpoint) && endpoint == 0x81) {
                in_stalled_ = false;
                log_.events.push_back(UsbEvent::IN_CLEAR_HALT);
            }
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        case USBDEVFS_RESETEP:
        case USBDEVFS_RESET:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_SETCONFIGURATION: umockdev_ioctl_client_complete(client, 0, 0); return true;
        case USBDEVFS_SUBMITURB: Submit(client, arg); return true;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // Reaping is what moves time on: an IN URB whose delay has passed or whose reply has
            // since arrived is completed here.
            Pending_Advance();
            // Takes the oldest finished URB of this file, so each file sees its completions in
            // order and never another file's.
            const auto ready = std::find_if(done_.begin(), done_.end(),
                                            [&](const Urb& u) { return u.client == client; });
            if (ready == done_.end()) {
                // Pending_Advance has already ended every URB of a gone device, so ENODEV means
                // that nothing is left to collect. EAGAIN means try later; even USBDEVFS_REAPURB
                // does not wait.
                umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EAGAIN);
                return true;
            }
            Urb urb = *ready;
            done_.erase(ready);
            auto* reaped = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
            reaped->status = urb.status;
            reaped->actual_length = urb.actual;
            DataRef pointer(umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr));
            // Gives the client the address of its own usbdevfs_urb, which is how it tells which
            // transfer ended.
            if (pointer.data != nullptr) umockdev_ioctl_data_set_ptr(pointer.data, 0, urb.urb);
            umockdev_ioctl_client_complete(client, 0, 0);
            // Released last, because the lines above still use the URB's memory.
            Urb_Drop(urb);
            return true;
        }
        case USBDEVFS_DISCARDURB: {
            gulong address = 0;
            // The argument is the URB's address itself rather than a pointer to data, so it is
            // read as a number and compared with the address each URB was submitted from.
            std::memcpy(&address, arg->data, sizeof address);
            const auto found = std::find_if(
                in_flight_.begin(), in_flight_.end(),
                [&](const Urb& u) { return u.client == client && u.urb->client_addr == address; });
            // A URB that has already finished is no longer in flight, so discarding it fails and
            // its real result is still there to reap.
            if (found == in_flight_.end()) {
                umockdev_ioctl_client_complete(client, -1, EINVAL);
                return true;
            }
            log_.events.push_back(UsbEvent::DISCARD);
            Urb urb = *found;
            in_flight_.erase(found);
            // A discarded URB still goes through done_, and the client has to reap it to get it
            // back.
            Urb_Finish(urb, -ENOENT, 0);
            umockdev_ioctl_client_complete(client, 0, 0);
            return true;
        }
        default: return false;
    }
}

EmulatedUsb::EmulatedUsb() : testbed_(umockdev_testbed_new()) {
    if (testbed_ == nullptr) throw std::runtime_error("umockdev testbed could not be made");
}

EmulatedUsb::~EmulatedUsb() {
    // The devices are destroyed after this body, as members, so the pointers given to the signal
    // handlers outlive the handlers and the testbed.
    for (UMockdevIoctlBase* handler : handlers_) g_object_unref(handler);
    g_object_unref(testbed_);
}

// The reference stays valid as more devices are added, because each one has its own allocation and
// only the pointers in the vector move.
EmulatedDevice& EmulatedUsb::Device_Add(const DeviceSpec& spec) {
    devices_.push_back(std::make_unique<EmulatedDevice>(spec));
    EmulatedDevice& device = *devices_.back();
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    handlers_.push_back(handler);
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(On_Ioctl), &device);
    g_signal_connect(handler, "client-vanished", G_CALLBACK(On_Client_Vanished), &device);
    // The handler first, so the node answers as soon as udev reports it.
    const std::string node = "/dev/" + Node_Of(spec);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, &error) ||
        !umockdev_testbed_add_from_string(testbed_, Device_Record(spec).c_str(), &error)) {
        // Copied before the error that owns the text is freed. The device and handler stay in
        // their lists after the throw and are released with the EmulatedUsb.
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("emulated device " + spec.port + ": " + message);
    }
    return device;
}

void EmulatedUsb::Device_Unplug(EmulatedDevice& device) {
    {
        // The flag is set before the event goes out, so whoever reacts to "remove" already gets
        // ENODEV. The lock ends with this block, so ioctls made in reaction are not held up by it.
        std::lock_guard<std::mutex> hold(device.lock_);
        device.gone_ = true;
    }
    umockdev_testbed_uevent(testbed_, ("/sys/devices/" + device.spec_.port).c_str(), "remove");
}

}  // namespace korvex::test
