#include "simulator/unit_model.h"

#include <algorithm>

#include "simulator/calibration_image.h"
#include "simulator/counter_words.h"
#include "simulator/input_scaling.h"
#include "simulator/sample_memory.h"
#include "simulator/scan_clock.h"
#include "simulator/signal_source.h"
#include "simulator/trigger_input.h"
#include "simulator/wire_protocol.h"

namespace korvex::sim {

namespace {

constexpr unsigned INPUT_CHANNELS = 16;
constexpr std::uint16_t EXTERNAL_BIT = 0x8000;

std::uint64_t Noise_Seed(unsigned channel) { return 0x4B6F7276ull * (channel + 1); }

}  // namespace

struct UnitModel::State {
    SteadyClock::time_point created = SteadyClock::now();
    std::uint8_t id = 0;

    CalibrationImage calibration;
    CounterWords counter_words;
    bool counter_words_stale = true;
    bool counter = false;
    std::array<SignalSource, INPUT_CHANNELS> signals;
    std::uint8_t pio_input = 0;
    std::uint8_t pio_output = 0;

    // Sampling.
    bool sampling = false;
    unsigned positions = 0;
    std::array<ChannelSelect, MAX_LIST_POSITIONS> list{};
    ScanClock clock;
    SampleMemory memory;
    TriggerInput trigger;
    std::uint64_t scans_taken = 0;  // since the start, dropped ones included

    // The reply the last request called for.
    enum class Pending { NONE, BYTES, FIFO };
    Pending pending = Pending::NONE;
    std::vector<std::uint8_t> reply;
    std::uint32_t fifo_words = 0;

    // Inspection.
    std::array<std::int64_t, 256> requests{};
    std::int64_t requests_total = 0;
    std::vector<std::uint8_t> last_request;

    double Seconds(SteadyClock::time_point t) const {
        return std::chrono::duration<double>(t - created).count();
    }

    // The raw word channel `channel` answers in range setting `setting` at t
    // seconds, from its signal or its fixed word.
    std::uint16_t Input_Word(unsigned channel, unsigned setting, double t) {
        SignalSource& source = signals[channel];
        if (source.Spec().raw_fixed) return source.Spec().raw_word;
        return Raw_From_Volts(source.Volts(t), setting, calibration.Zero(setting),
                              calibration.Span(setting));
    }

    // Takes `count` scans in a row; scan i of them falls at time_of(i). The
    // scans that do not fit in the sample memory are dropped whole: once one
    // does not fit, none after it in this call does either, since nothing is
    // read in between.
    template <typename TimeOf>
    void Scans_Take(std::uint64_t count, TimeOf time_of) {
        if (positions == 0 || count == 0) return;
        if (counter && counter_words_stale) {
            counter_words.Build(calibration.Coefficients());
            counter_words_stale = false;
        }
        const std::uint64_t stored = std::min<std::uint64_t>(count, memory.Free() / positions);
        std::array<std::uint16_t, MAX_LIST_POSITIONS> words{};
        for (std::uint64_t i = 0; i < stored; ++i) {
            const std::uint64_t scan = scans_taken + i;
            const double t = Seconds(time_of(i));
            for (unsigned k = 0; k < positions; ++k) {
                const ChannelSelect& at = list[k];
                const SignalSpec& spec = signals[at.channel].Spec();
                if (spec.raw_fixed)
                    words[k] = spec.raw_word;
                else if (counter)
                    words[k] = counter_words.Word(at.setting, scan * positions + k);
                else
                    words[k] = Input_Word(at.channel, at.setting, t);
            }
            if (trigger.High(scan)) words[0] |= EXTERNAL_BIT;
            memory.Store_Scan(words.data(), positions);
        }
        if (stored < count) memory.Overflow_Set();
        scans_taken += count;
    }

    // Takes every scan the clock has made due by `now`.
    void Advance(SteadyClock::time_point now) {
        if (!sampling) return;
        const ScanClock::Edges edges = clock.Collect(now);
        if (edges.count == 0) return;
        if (clock.External())
            Scans_Take(edges.count, [now](std::uint64_t) { return now; });
        else
            Scans_Take(edges.count, [this, &edges](std::uint64_t i) {
                return clock.Internal_Edge_Time(edges.first + i);
            });
    }

    void Reply_Bytes(std::initializer_list<std::uint8_t> bytes) {
        pending = Pending::BYTES;
        reply.assign(bytes);
    }

    void Sampling_Start(const std::uint8_t* request, SteadyClock::time_point now) {
        positions = request[1];
        const bool valid = positions >= 1 && positions <= MAX_LIST_POSITIONS;
        if (!valid) positions = 0;
        for (unsigned k = 0; k < positions; ++k) list[k] = Channel_Decode(request[2 + k]);
        memory.Clear();
        scans_taken = 0;
        sampling = valid;
        const std::uint32_t interval_us =
            ((static_cast<std::uint32_t>(request[19]) << 16) |
             (static_cast<std::uint32_t>(request[20]) << 8) | request[21]) + 1;
        if (!valid)
            clock.Stop();
        else if (request[18] == 1)
            clock.Start_External(now);
        else
            clock.Start_Internal(now, interval_us);
    }
};

UnitModel::UnitModel(std::uint8_t id_byte) : state_(std::make_shared<State>()) {
    state_->id = id_byte;
    state_->reply.reserve(CAL_BLOCK_BYTES);
    for (unsigned c = 0; c < INPUT_CHANNELS; ++c)
        state_->signals[c].Set(Default_Signal(c), Noise_Seed(c));
}

void UnitModel::Request_Receive(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    s.Advance(now);

    const std::uint8_t command = bytes[0];
    ++s.requests[command];
    ++s.requests_total;
    s.last_request.assign(bytes, bytes + length);
    s.pending = State::Pending::NONE;
    s.reply.clear();
    if (Request_Length(command) == 0 || length != Request_Length(command)) return;

    switch (command) {
        case CMD_PIO_READ:
            s.Reply_Bytes({s.pio_input});
            break;
        case CMD_PIO_WRITE:
            s.pio_output = bytes[1] & 0x03;  // a 2-bit port
            s.Reply_Bytes({command});
            break;
        case CMD_FIFO_STATUS: {
            const auto waiting = static_cast<std::uint32_t>(s.memory.Waiting()) & FIFO_COUNT_MASK;
            s.Reply_Bytes({static_cast<std::uint8_t>(s.memory.Overflow() ? FIFO_STATUS_OVERFLOW : 0),
                           static_cast<std::uint8_t>(waiting >> 16),
                           static_cast<std::uint8_t>((waiting >> 8) & 0xFF),
                           static_cast<std::uint8_t>(waiting & 0xFF)});
            break;
        }
        case CMD_SINGLE_CONVERT: {
            const ChannelSelect at = Channel_Decode(bytes[1]);
            const std::uint16_t word = s.Input_Word(at.channel, at.setting, s.Seconds(now));
            s.Reply_Bytes({static_cast<std::uint8_t>(word >> 8),
                           static_cast<std::uint8_t>(word & 0xFF)});
            break;
        }
        case CMD_SAMPLING_START:
            s.Sampling_Start(bytes, now);
            s.Reply_Bytes({command});
            break;
        case CMD_SAMPLING_STOP:
            s.sampling = false;
            s.clock.Stop();
            s.Reply_Bytes({command});
            break;
        case CMD_FIFO_READ:
            s.pending = State::Pending::FIFO;
            s.fifo_words = ((static_cast<std::uint32_t>(bytes[1]) << 16) |
                            (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3]) &
                           FIFO_COUNT_MASK;
            break;
        case CMD_CAL_READ:
            s.pending = State::Pending::BYTES;
            s.reply.assign(s.calibration.Block().begin(),
                           s.calibration.Block().begin() + s.calibration.Length());
            break;
        case CMD_IDENTIFY:
            s.Reply_Bytes({s.id, 0x00});
            break;
        default:
            break;
    }
}

UnitModel::Reply UnitModel::Reply_Read(std::uint8_t* out, std::size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.Advance(SteadyClock::now());
    Reply result;
    switch (s.pending) {
        case State::Pending::NONE:
            return result;
        case State::Pending::BYTES:
            result.length = std::min(capacity, s.reply.size());
            std::copy(s.reply.begin(), s.reply.begin() + static_cast<std::ptrdiff_t>(result.length),
                      out);
            break;
        case State::Pending::FIFO: {
            // Whole words go out oldest first; an odd capacity also carries the
            // high byte of the next word, which stays in the memory.
            const std::size_t available = std::min<std::size_t>(s.fifo_words, s.memory.Waiting());
            const std::size_t whole = s.memory.Take(out, std::min(available, capacity / 2));
            result.length = 2 * whole;
            if (capacity % 2 == 1 && whole < available)
                out[result.length++] = static_cast<std::uint8_t>(s.memory.Oldest() >> 8);
            break;
        }
    }
    result.pending = true;
    s.pending = State::Pending::NONE;
    s.reply.clear();
    return result;
}

std::size_t UnitModel::Reply_Take(std::uint8_t* out, std::size_t capacity) {
    return Reply_Read(out, capacity).length;
}

void UnitModel::Id_Set(std::uint8_t id_byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->id = id_byte;
}

void UnitModel::Calibration_Set(const std::uint8_t* block, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->calibration.Set(block, length);
    state_->counter_words_stale = true;
}

std::array<std::uint8_t, 128> UnitModel::Calibration_Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->calibration.Block();
}

void UnitModel::Signal_Set(unsigned channel, const SignalSpec& spec) {
    if (channel >= INPUT_CHANNELS) return;
    std::lock_guard<std::mutex> lock(mutex_);
    state_->signals[channel].Set(spec, Noise_Seed(channel));
}

void UnitModel::Counter_Set(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    state_->counter = enabled;
}

void UnitModel::Pio_Input_Set(std::uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->pio_input = value;
}

std::uint8_t UnitModel::Pio_Output_Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->pio_output;
}

void UnitModel::Clock_Rate_Set(double scans_per_second) {
    std::lock_guard<std::mutex> lock(mutex_);
    const SteadyClock::time_point now = SteadyClock::now();
    state_->Advance(now);
    state_->clock.External_Rate_Set(now, scans_per_second);
}

void UnitModel::Clock_Tick(std::uint32_t scans) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    s.Advance(now);
    if (s.sampling && s.clock.External())
        s.Scans_Take(scans, [now](std::uint64_t) { return now; });
}

void UnitModel::Trigger_Level_Set(bool level) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    state_->trigger.Level_Set(level);
}

void UnitModel::Trigger_Pulse(std::uint64_t first_scan, std::uint64_t width_scans) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    state_->trigger.Pulse(first_scan, width_scans);
}

void UnitModel::Trigger_Train(std::uint64_t first_scan, std::uint64_t period_scans,
                              std::uint64_t width_scans) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    state_->trigger.Train(first_scan, period_scans, width_scans);
}

std::int64_t UnitModel::Scans_Taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    return static_cast<std::int64_t>(state_->scans_taken);
}

bool UnitModel::Sampling() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sampling;
}

std::int64_t UnitModel::Requests(int command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (command < 0) return state_->requests_total;
    if (command > 255) return 0;
    return state_->requests[static_cast<std::size_t>(command)];
}

std::vector<std::uint8_t> UnitModel::Last_Request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->last_request;
}

}  // namespace korvex::sim
