// Fuzzes everything the library reads from a unit. A backend of its own
// answers every transfer from the fuzz input: how many interfaces there
// are, each transfer's outcome (OK, failed, timed out, gone), and the reply
// bytes and their number, short or long. The library must neither crash nor
// hang nor read memory it does not own, whatever a unit sends.
//
//   clang++ ... -fsanitize=fuzzer,address  (see CMakeLists.txt)
//   reply_fuzzer -runs=20000
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "korvex.h"
#include "platform/platform.h"

namespace {

// The fuzz input, shared by the application thread and the worker.
class Script {
public:
    void Load(const std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        at_ = 0;
    }
    bool Byte(std::uint8_t* out) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (at_ >= size_) return false;
        *out = data_[at_++];
        return true;
    }
    std::size_t Bytes(std::uint8_t* out, std::size_t wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t n = std::min(wanted, size_ - at_);
        if (n > 0) std::memcpy(out, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    std::mutex mutex_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t at_ = 0;
};

Script& The_Script() {
    static Script* script = new Script();
    return *script;
}

using korvex::platform::TransferResult;
using korvex::platform::TransferStatus;

// An input that has run out answers "gone", so every loop of the library
// that waits for a unit ends at once.
TransferResult Outcome() {
    std::uint8_t b = 0;
    if (!The_Script().Byte(&b)) return {TransferStatus::GONE, 0};
    switch (b & 0x0F) {
        case 0: return {TransferStatus::FAILED, 0};
        case 1: return {TransferStatus::TIMED_OUT, 0};
        case 2: return {TransferStatus::GONE, 0};
        default: return {TransferStatus::OK, 0};
    }
}

class FuzzInterface : public korvex::platform::UsbInterface {
public:
    TransferResult In_Pipe_Reset() override { return Outcome(); }
    TransferResult Bulk_Write(const std::uint8_t*, std::size_t length, std::uint32_t) override {
        TransferResult r = Outcome();
        r.moved = r.ok() ? length : 0;
        return r;
    }
    TransferResult Bulk_Read(std::uint8_t* data, std::size_t length, std::uint32_t) override {
        TransferResult r = Outcome();
        std::uint8_t size_byte[2] = {0, 0};
        if (The_Script().Bytes(size_byte, 2) < 2) return {TransferStatus::GONE, 0};
        // Any reply length up to what was asked (the bus never delivers more).
        const std::size_t wanted = std::min<std::size_t>(length, size_byte[0] << 8 | size_byte[1]);
        r.moved = The_Script().Bytes(data, wanted);
        return r;
    }
};

}  // namespace

namespace korvex::platform {

std::vector<InterfaceEntry> Interfaces_Enumerate(std::uint32_t limit) {
    std::uint8_t count = 0;
    if (!The_Script().Byte(&count)) return {};
    std::vector<InterfaceEntry> entries;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(count % 24, limit); ++i)
        entries.push_back({true, InterfaceName(u"fuzz") + static_cast<char16_t>(u'a' + i)});
    return entries;
}

std::unique_ptr<UsbInterface> Interface_Open(const InterfaceName&) {
    std::uint8_t b = 0;
    if (!The_Script().Byte(&b) || (b & 0x0F) == 0) return nullptr;
    return std::make_unique<FuzzInterface>();
}

}  // namespace korvex::platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    The_Script().Load(data + 2, size - 2);
    const std::uint16_t unit = data[0] % 16;
    if (Korvex_Device_Open(unit) == KORVEX_STATUS_OK) {
        std::uint8_t byte = 0, overflow = 0;
        std::int16_t code = 0;
        std::int32_t count = 0;
        Korvex_Pio_Write(static_cast<std::int16_t>(unit), data[1] & 3);
        Korvex_Pio_Read(static_cast<std::int16_t>(unit), &byte);
        Korvex_Single_Sample(static_cast<std::int16_t>(unit), data[1] & 15, data[1] % 14, &code);
        // External clock with a negative interval: the worker never sleeps.
        SamplingSettings s{};
        s.channel_count = static_cast<std::int8_t>(1 + data[1] % 16);
        for (int k = 0; k < s.channel_count; ++k) {
            s.channel[k] = static_cast<std::int8_t>(k);
            s.range[k] = static_cast<std::int8_t>((k + data[1]) % 14);
        }
        s.trigger_mode = static_cast<std::int8_t>(1 + data[1] % 7);
        s.trigger_level = 2048;
        s.clock_source = 1;
        s.interval_us = -1;
        s.pretrigger_count = data[1] % 5;
        s.sample_count = 5 + data[1] % 100;
        if (Korvex_Sample_Start(static_cast<std::int16_t>(unit), &s) == KORVEX_STATUS_OK) {
            Korvex_Sampling_Trigger(static_cast<std::int16_t>(unit));
            // The worker ends once the input runs out (the unit reads as gone).
            for (int i = 0; i < 2000; ++i) {
                Korvex_Status_Read(static_cast<std::int16_t>(unit), &byte, &overflow, &count);
                std::int16_t codes[16 * 128];
                count = 128;
                Korvex_Memory_Read(static_cast<std::int16_t>(unit), codes, &count);
                if (byte == SAMPLING_STOPPED) break;
                std::this_thread::yield();
            }
        }
        Korvex_Sampling_Stop(static_cast<std::int16_t>(unit));
    }
    Korvex_Device_Close(unit);
    return 0;
}
