// The model of one unit: request bytes in, reply bytes out, exactly as the
// unit's wire protocol has them. It knows nothing of any transport, so the
// same model answers behind the in-process simulated backend, an emulated
// usbfs (umockdev) and the Windows test doubles. Thread-safe: every member
// may be called from any thread (one internal mutex).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

class UnitModel {
public:
    explicit UnitModel(std::uint8_t id_byte);

    // One OUT transfer carrying a request. The reply it calls for (if any)
    // becomes the pending reply; any unread earlier reply is given up, so a
    // request that calls for no reply (an unknown command byte, a wrong
    // length) leaves nothing pending.
    void Request_Receive(const std::uint8_t* bytes, std::size_t length);

    // Takes up to `capacity` bytes of the pending reply (for CMD_FIFO_READ the
    // words are taken from the sample memory now). Returns the bytes copied;
    // 0 when nothing is pending.
    std::size_t Reply_Take(std::uint8_t* out, std::size_t capacity);

    // As Reply_Take, and tells an empty reply (a calibration block of length
    // 0, a FIFO read with nothing waiting) from no reply at all. The pending
    // reply is used up whatever the capacity: bytes beyond it are lost, except
    // that sample words that did not go out whole stay in the sample memory
    // (a capacity of 0 gives the reply up and takes no word).
    struct Reply {
        bool pending = false;    // a reply was pending
        std::size_t length = 0;  // bytes copied
    };
    Reply Reply_Read(std::uint8_t* out, std::size_t capacity);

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

    // Inspection.
    std::int64_t Scans_Taken() const;
    bool Sampling() const;
    std::int64_t Requests(int command) const;  // -1: all
    std::vector<std::uint8_t> Last_Request() const;

private:
    struct State;
    mutable std::mutex mutex_;
    // Implementation detail owned by unit_model.cpp.
    std::shared_ptr<State> state_;
};

}  // namespace korvex::sim
