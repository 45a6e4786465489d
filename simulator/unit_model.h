/* SPDX-License-Identifier: MIT */
// The model of one unit: request bytes in, reply bytes out, exactly as the
// unit's wire protocol has them. It knows nothing of any transport, so the
// same model answers behind the in-process simulated backend, an emulated
// usbfs (umockdev) and the Windows test doubles. Thread-safe: every member
// may be called from any thread (one internal mutex).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvex::sim {

struct SignalSpec {
    int kind = 0;  // KorvexSimSignal
    double amplitude_v = 0.0;
    double frequency_hz = 0.0;
    double offset_v = 0.0;
    bool raw_fixed = false;  // answer raw_word exactly instead of a signal
    std::uint16_t raw_word = 0;
};

class SharedLine;

class UnitModel {
public:
    explicit UnitModel(std::uint8_t id_byte);

    // One OUT transfer carrying a request. The reply it calls for (if any)
    // is queued behind the replies not yet read (see ReplyQueue): a new
    // request leaves an unread earlier reply where it is, ahead of its own,
    // as the unit sends its replies in order. A request that calls for no
    // reply (an unknown command byte, a wrong length) queues nothing.
    void Request_Receive(const std::uint8_t* bytes, std::size_t length);

    // What one read of the IN pipe took; see ReplyQueue::Taken.
    struct Reply {
        bool pending = false;    // a reply was there to read
        std::size_t length = 0;  // bytes copied
        std::size_t offset = 0;  // bytes of that reply sent before this read
        bool more = false;       // the reply goes on beyond this read
    };
    // Takes up to `capacity` bytes of the oldest queued reply (for
    // CMD_FIFO_READ the words leave the sample memory now); what does not
    // fit stays queued as the rest of that reply. Nothing pending: an empty
    // Reply (an empty reply, such as a calibration block of length 0 or a
    // FIFO read with nothing waiting, is pending with length 0).
    Reply Reply_Read(std::uint8_t* out, std::size_t capacity);
    // As Reply_Read, and the unit ends that reply there: the rest of it is
    // never sent, sample words that did not go out whole stay in the memory.
    Reply Reply_Cut(std::uint8_t* out, std::size_t capacity);
    // Drops up to `bytes` bytes of the oldest reply, as if read; returns them.
    std::size_t Reply_Skip(std::size_t bytes);
    // The oldest reply is never sent (a lost reply): its sample words that
    // had not gone out stay in the memory. False when none is queued.
    bool Reply_Drop();
    // The oldest reply reaches the pipe only at `when` (a late reply).
    void Reply_Hold(std::chrono::steady_clock::time_point when);
    // When the oldest queued reply reaches the pipe (in the past once it
    // has); nothing when none is queued.
    std::optional<std::chrono::steady_clock::time_point> Reply_Arrival() const;
    // A reset of the IN pipe: throws away every queued reply that has
    // reached the pipe (their sample words count as sent). Returns the bytes.
    std::size_t Replies_Discard();

    // Configuration, as the KorvexSim_Unit_* functions describe it.
    void Id_Set(std::uint8_t id_byte);
    void Calibration_Set(const std::uint8_t* block, std::size_t length);
    std::array<std::uint8_t, 128> Calibration_Get() const;
    void Signal_Set(unsigned channel, const SignalSpec& spec);
    void Counter_Set(bool enabled);
    void Pio_Input_Set(std::uint8_t value);
    std::uint8_t Pio_Output_Get() const;
    void Clock_Rate_Set(double scans_per_second);
    void Clock_Tick(std::uint32_t scans);
    void Trigger_Level_Set(bool level);
    void Trigger_Pulse(std::uint64_t first_scan, std::uint64_t width_scans);
    void Trigger_Train(std::uint64_t first_scan, std::uint64_t period_scans,
                       std::uint64_t width_scans);
    // Wires the external clock and trigger inputs to a shared line (null:
    // the unit's own inputs again), from the next start command on.
    void Line_Set(std::shared_ptr<const SharedLine> line);
    // The sample memory's size in words (1 to 262143); empties it.
    void Sample_Memory_Set(std::size_t words);
    // Bits of the FIFO status reply that the library must ignore: of byte 0
    // all but 0x10, of byte 1 bits 7 to 2. Other bits given are left out.
    void Status_Junk_Set(std::uint8_t status_bits, std::uint8_t count_bits);

    // Inspection.
    std::int64_t Scans_Taken() const;
    bool Sampling() const;
    std::int64_t Requests(int command) const;  // -1: all
    std::vector<std::uint8_t> Last_Request() const;
    std::size_t Replies_Queued() const;  // arrived or not

private:
    Reply Reply_Take(std::uint8_t* out, std::size_t capacity, bool cut);

    struct State;
    mutable std::mutex mutex_;
    // Implementation detail owned by unit_model.cpp.
    std::shared_ptr<State> state_;
};

}  // namespace korvex::sim
