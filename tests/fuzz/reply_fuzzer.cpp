// SPDX-License-Identifier: MIT
// Fuzzes everything the library reads from a unit. A backend of its own
// answers every transfer from the fuzz input: how many interfaces there
// are, each transfer's outcome (OK, failed, timed out, gone), and the reply
// bytes and their number, short or long. The library must neither crash nor
// hang nor read memory it does not own, whatever a unit sends.
//
// Sample reads are the exception: their bytes come from a stream of sample
// words that the backend numbers from the start command on (each word a
// hash of its number, so that words tell each other apart), while the fuzz
// input still picks each read's length and outcome. The unit gives up only
// the words that went out whole. Every scan the library delivers must then
// be a scan of that stream, whole, in its list positions, in order and once;
// anything else stops the fuzzer.
//
//   clang++ ... -fsanitize=fuzzer,address  (see CMakeLists.txt)
//   reply_fuzzer -runs=20000
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "calibration/coefficients.h"
#include "core/command_bytes.h"
#include "core/unit_table.h"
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

// Sample word n of the stream: bit 15 (the external bit in a scan's first
// word) and the raw value from a hash of n.
std::uint16_t Stream_Word(std::uint64_t n) {
    return static_cast<std::uint16_t>((n * 0x9E3779B97F4A7C15ull) >> 48);
}

// The unit's sample stream: the words taken so far. Shared by the worker's
// reads and the checks of the application thread.
class SampleStream {
public:
    void Restart() {
        std::lock_guard<std::mutex> lock(mutex_);
        taken_ = 0;
    }
    // A reply: fills `out` with the next `bytes` bytes of the stream; the
    // words that went out whole are given up.
    void Send(std::uint8_t* out, std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < bytes; ++i) {
            const std::uint16_t word = Stream_Word(taken_ + i / 2);
            out[i] = static_cast<std::uint8_t>(i % 2 == 0 ? word >> 8 : word);
        }
        reply_start_ = taken_;
        reply_sent_ = bytes;
        taken_ += bytes / 2;
    }
    // The rest of the last reply, `bytes` more of it, thrown away by a pipe
    // reset or a read of the quiet time after its read failed: gone from the
    // unit as if read, a word cut between the two included.
    void Discard(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_sent_ += bytes;
        taken_ = reply_start_ + reply_sent_ / 2;
    }
    std::uint64_t Taken() {
        std::lock_guard<std::mutex> lock(mutex_);
        return taken_;
    }

private:
    std::mutex mutex_;
    std::uint64_t taken_ = 0;
    std::uint64_t reply_start_ = 0;  // first word of the last reply
    std::size_t reply_sent_ = 0;     // its bytes that went out
};

SampleStream& The_Stream() {
    static SampleStream* stream = new SampleStream();
    return *stream;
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
    // After a failed sample read the reset throws away as many more bytes of
    // that reply as the input says.
    TransferResult In_Pipe_Reset() override {
        TransferResult r = Outcome();
        std::uint8_t rest = 0;
        if (r.ok() && sample_reply_open_ && The_Script().Byte(&rest)) {
            The_Stream().Discard(rest);
            r.moved = rest;
        }
        return r;
    }
    TransferResult Bulk_Write(const std::uint8_t* data, std::size_t length,
                              std::uint32_t) override {
        sample_reply_open_ = false;
        TransferResult r = Outcome();
        r.moved = r.ok() ? length : 0;
        command_ = r.ok() && length > 0 ? data[0] : -1;
        if (command_ == korvex::CMD_SAMPLING_START) The_Stream().Restart();
        return r;
    }
    TransferResult Bulk_Read(std::uint8_t* data, std::size_t length, std::uint32_t) override {
        TransferResult r = Outcome();
        std::uint8_t size_byte[2] = {0, 0};
        if (The_Script().Bytes(size_byte, 2) < 2) return {TransferStatus::GONE, 0};
        // Any reply length up to what was asked (the bus never delivers more).
        const std::size_t wanted = std::min<std::size_t>(length, size_byte[0] << 8 | size_byte[1]);
        if (command_ == korvex::CMD_FIFO_READ) {
            The_Stream().Send(data, wanted);
            r.moved = wanted;
            sample_reply_open_ = !r.ok();
        } else if (sample_reply_open_) {
            // A read after the failed one, before the next request: the late
            // rest of that reply.
            std::memset(data, 0, wanted);
            The_Stream().Discard(wanted);
            r.moved = wanted;
        } else {
            r.moved = The_Script().Bytes(data, wanted);
        }
        command_ = -1;
        return r;
    }

private:
    int command_ = -1;                // of the last request written
    bool sample_reply_open_ = false;  // a sample read failed with its reply's rest in the pipe
};

// Checks each scan the library delivers against the stream: scan s is
// stream words s*cc .. s*cc+cc-1 converted in the positions' ranges.
// Delivered scans are real scans in rising order (gaps are legitimate: full
// rings give up scans before the trigger, and a reported loss leaves one).
class DeliveryCheck {
public:
    DeliveryCheck(std::uint16_t unit, const SamplingSettings& s) : unit_(unit), settings_(s) {}

    void Fetched(const std::int16_t* codes, std::int32_t requested, std::int32_t delivered) {
        const int cc = settings_.channel_count;
        const std::uint64_t stream_scans = The_Stream().Taken() / static_cast<std::uint64_t>(cc);
        for (std::int32_t i = 0; i < delivered; ++i) {
            std::uint64_t s = next_scan_;
            while (s < stream_scans && !Matches(codes, requested, i, s)) ++s;
            if (s >= stream_scans) __builtin_trap();  // not a scan of the stream, or out of order
            next_scan_ = s + 1;
        }
    }

private:
    bool Matches(const std::int16_t* codes, std::int32_t requested, std::int32_t i,
                 std::uint64_t s) const {
        const korvex::UnitSlot& slot = korvex::Slot_At(unit_);
        const int cc = settings_.channel_count;
        for (int k = 0; k < cc; ++k) {
            const int range = settings_.range[k];
            const std::int16_t expected = korvex::Code_From_Raw(
                slot.range_offset[range], slot.range_gain[range], Stream_Word(s * cc + k));
            if (codes[static_cast<std::size_t>(k) * requested + i] != expected) return false;
        }
        return true;
    }

    std::uint16_t unit_;
    SamplingSettings settings_;
    std::uint64_t next_scan_ = 0;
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
            DeliveryCheck check(unit, s);
            Korvex_Sampling_Trigger(static_cast<std::int16_t>(unit));
            // The worker ends once the input runs out (the unit reads as gone).
            for (int i = 0; i < 2000; ++i) {
                Korvex_Status_Read(static_cast<std::int16_t>(unit), &byte, &overflow, &count);
                std::int16_t codes[16 * 128];
                count = 128;
                if (Korvex_Memory_Read(static_cast<std::int16_t>(unit), codes, &count) ==
                    KORVEX_STATUS_OK)
                    check.Fetched(codes, 128, count);
                if (byte == SAMPLING_STOPPED) break;
                std::this_thread::yield();
            }
            count = 128;
            std::int16_t codes[16 * 128];
            if (Korvex_Memory_Read(static_cast<std::int16_t>(unit), codes, &count) ==
                KORVEX_STATUS_OK)
                check.Fetched(codes, 128, count);
        }
        Korvex_Sampling_Stop(static_cast<std::int16_t>(unit));
    }
    Korvex_Device_Close(unit);
    return 0;
}
