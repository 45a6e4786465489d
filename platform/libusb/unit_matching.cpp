// SPDX-License-Identifier: MIT
#include "platform/libusb/unit_matching.h"

#include <libusb.h>

#include <map>
#include <mutex>

#include "platform/libusb/ms_os_descriptors.h"

namespace korvex::platform::libusb_backend {

namespace {

enum class Answer {
    KNOWN,  // the device said what it is (possibly: not a unit)
    RETRY,  // it could not be asked now
};

struct Remembered {
    std::mutex lock;
    std::map<DeviceKey, UnitInterfaces> answers;
};

// Made once and never destroyed: no destructor of it runs at exit.
Remembered& Remembered_Get() {
    static Remembered& remembered = *new Remembered;
    return remembered;
}

// A control request IN of at most `length` bytes; the bytes read or a
// libusb error.
int Control_In(libusb_device_handle* handle, std::uint8_t request_type, std::uint8_t request,
               std::uint16_t value, std::uint16_t index, std::uint8_t* data, std::uint16_t length) {
    return libusb_control_transfer(handle, request_type, request, value, index, data, length,
                                   DESCRIPTOR_TIMEOUT_MS);
}

// How a failed request counts: a stall is the device's answer "I have none".
Answer Failure_Answer(int result) {
    return result == LIBUSB_ERROR_PIPE ? Answer::KNOWN : Answer::RETRY;
}

Answer Descriptors_Ask(libusb_device_handle* handle, const ActiveConfiguration& configuration,
                       UnitInterfaces* out) {
    // Device to host, standard request, to the device.
    constexpr std::uint8_t STANDARD_IN = 0x80;
    constexpr std::uint16_t BOS_VALUE = LIBUSB_DT_BOS << 8;
    std::uint8_t header[5] = {};
    int r = Control_In(handle, STANDARD_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, BOS_VALUE, 0, header,
                       sizeof header);
    if (r < 0) return Failure_Answer(r);
    if (r < static_cast<int>(sizeof header) || header[1] != LIBUSB_DT_BOS) return Answer::KNOWN;
    const std::uint16_t bos_length = static_cast<std::uint16_t>(header[2] | (header[3] << 8));
    if (bos_length < sizeof header) return Answer::KNOWN;

    std::vector<std::uint8_t> bos(bos_length);
    r = Control_In(handle, STANDARD_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, BOS_VALUE, 0, bos.data(),
                   bos_length);
    if (r < 0) return Failure_Answer(r);
    const std::optional<DescriptorSetRequest> request =
        Descriptor_Set_Request_Find(bos.data(), static_cast<std::size_t>(r));
    if (!request) return Answer::KNOWN;

    // Device to host, vendor request, to the device.
    constexpr std::uint8_t VENDOR_IN = 0xC0;
    std::vector<std::uint8_t> set(request->total_length);
    r = Control_In(handle, VENDOR_IN, request->vendor_code, 0, MS_OS_20_DESCRIPTOR_INDEX,
                   set.data(), request->total_length);
    if (r < 0) return Failure_Answer(r);
    out->interface_numbers = Class_Interfaces_Find(set.data(), static_cast<std::size_t>(r),
                                                   configuration, UNIT_INTERFACE_CLASS);
    return Answer::KNOWN;
}

// Reads what the device's cached descriptors tell (no transfer), then asks the
// device itself if it may carry MS OS 2.0 descriptors.
Answer Device_Ask(libusb_device* device, UnitInterfaces* out) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return Answer::RETRY;
    // A BOS descriptor exists from USB 2.1 on; hubs are never units.
    if (descriptor.bcdUSB < 0x0201 || descriptor.bDeviceClass == LIBUSB_CLASS_HUB)
        return Answer::KNOWN;

    libusb_config_descriptor* active = nullptr;
    // Not configured (yet): ask again once it is.
    if (libusb_get_active_config_descriptor(device, &active) != LIBUSB_SUCCESS)
        return Answer::RETRY;
    ActiveConfiguration configuration;
    out->configuration = active->bConfigurationValue;
    for (int i = 0; i < active->bNumInterfaces; ++i)
        if (active->interface[i].num_altsetting > 0)
            configuration.interface_numbers.push_back(
                active->interface[i].altsetting[0].bInterfaceNumber);
    libusb_free_config_descriptor(active);
    for (std::uint8_t i = 0; i < descriptor.bNumConfigurations; ++i) {
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_config_descriptor(device, i, &config) != LIBUSB_SUCCESS) continue;
        const bool is_active = config->bConfigurationValue == out->configuration;
        libusb_free_config_descriptor(config);
        if (is_active) {
            configuration.index = i;
            break;
        }
    }

    libusb_device_handle* handle = nullptr;
    // No access to the device node (see the udev rule in docs/install.md): it
    // cannot be told apart, so it does not count, now.
    if (libusb_open(device, &handle) != LIBUSB_SUCCESS) return Answer::RETRY;
    const Answer answer = Descriptors_Ask(handle, configuration, out);
    libusb_close(handle);
    return answer;
}

}  // namespace

UnitInterfaces Unit_Interfaces_Get(libusb_device* device, const DeviceKey& key) {
    Remembered& remembered = Remembered_Get();
    std::lock_guard<std::mutex> hold(remembered.lock);
    const auto known = remembered.answers.find(key);
    if (known != remembered.answers.end()) return known->second;
    UnitInterfaces found;
    if (Device_Ask(device, &found) == Answer::RETRY) return UnitInterfaces{};
    remembered.answers.emplace(key, found);
    return found;
}

void Unit_Interfaces_Keep_Only(const std::vector<DeviceKey>& present) {
    Remembered& remembered = Remembered_Get();
    std::lock_guard<std::mutex> hold(remembered.lock);
    std::map<DeviceKey, UnitInterfaces> kept;
    for (const DeviceKey& key : present) {
        auto known = remembered.answers.find(key);
        if (known != remembered.answers.end()) kept.emplace(key, std::move(known->second));
    }
    remembered.answers.swap(kept);
}

void Unit_Interfaces_Forget() {
    Remembered& remembered = Remembered_Get();
    std::lock_guard<std::mutex> hold(remembered.lock);
    remembered.answers.clear();
}

}  // namespace korvex::platform::libusb_backend
