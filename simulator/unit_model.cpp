// SPDX-License-Identifier: MIT
#include "simulator/unit_model.h"

#include <algorithm>
#include <utility>

#include "korvex_sim.h"
#include "simulator/calibration_image.h"
#include "simulator/counter_words.h"
#include "simulator/input_scaling.h"
#include "simulator/reply_queue.h"
#include "simulator/sample_memory.h"
#include "simulator/scan_clock.h"
#include "simulator/shared_line.h"
#include "simulator/signal_source.h"
#include "simulator/trigger_input.h"
#include "simulator/wire_protocol.h"

namespace korvex::sim {

namespace {

// Simulates a unit that answers command requests while its scans fill the sample memory. Nothing
// runs in the background: a call that depends on the sampling, or changes what it depends on,
// first calls Advance, which asks the clock how many words are due and lets them in under the
// settings in force until then. Request_Receive decodes a command and queues its reply, and the
// Reply methods hand the queue out, drawing on the memory as they go. Each public method locks the
// one mutex around the shared State, directly or through Reply_Take.
constexpr unsigned INPUT_CHANNELS = 16;
// Carries the trigger input in the first word of each stored scan.
constexpr std::uint16_t EXTERNAL_BIT = 0x8000;

// The + 1 keeps channel 0 from getting a seed of 0.
std::uint64_t Noise_Seed(unsigned channel) { return 0x4B6F7276ull * (channel + 1); }

}  // namespace

// All that a unit remembers. Its methods take no lock themselves, so a caller must hold the unit's
// mutex, except in the constructor.
struct UnitModel::State {
    // Time zero for the signals, unaffected by later starts of sampling.
    SteadyClock::time_point created = SteadyClock::now();
    std::uint8_t id = 0;

    CalibrationImage calibration;
    CounterWords counter_words;
    // The counter table is rebuilt only when words are due in counter mode, so a new calibration
    // just marks it stale.
    bool counter_words_stale = true;
    bool counter = false;
    std::array<SignalSource, INPUT_CHANNELS> signals;
    // The zero and span words the inputs are scaled with, per range setting,
    // and the word of each DC channel in each range setting (-1: not DC).
    std::array<std::int32_t, RANGE_SETTINGS> zero{}, span{};
    std::array<std::array<std::int32_t, RANGE_SETTINGS>, INPUT_CHANNELS> dc_word{};
    std::uint8_t pio_input = 0;
    std::uint8_t pio_output = 0;
    std::uint8_t status_junk = 0;  // ignored bits of the FIFO status reply's byte 0
    std::uint8_t count_junk = 0;   // ... and of its byte 1

    // Sampling.
    bool sampling = false;
    // 0 means there is no valid list, and Advance then does nothing. A stop leaves it as it is, so
    // that Scans_Taken can still divide by it.
    unsigned positions = 0;
    std::array<ChannelSelect, MAX_LIST_POSITIONS> list{};
    ScanClock clock;
    SampleMemory memory;
    TriggerInput trigger;
    std::shared_ptr<const SharedLine> line;  // wired inputs, from the next start
    std::uint64_t line_edge_now = 0;         // the line's newest edge at this Advance
    std::uint64_t words_due = 0;             // words of the run entered or dropped so far
    bool scan_stored = false;                // the scan in progress fits and goes in

    // The IN pipe.
    ReplyQueue replies;

    // Inspection.
    std::array<std::int64_t, 256> requests{};
    // Counts malformed and unknown requests too.
    std::int64_t requests_total = 0;
    std::vector<std::uint8_t> last_request;

    // The DC words are worked out from zero and span, so they are refreshed last.
    void Scaling_Refresh() {
        for (unsigned h = 0; h < RANGE_SETTINGS; ++h) {
            zero[h] = calibration.Zero(h);
            span[h] = calibration.Span(h);
        }
        Dc_Words_Refresh();
    }

    double Seconds(SteadyClock::time_point t) const {
        return std::chrono::duration<double>(t - created).count();
    }

    // The raw word channel `channel` answers in range setting `setting` at t
    // seconds, from its signal or its fixed word.
    std::uint16_t Input_Word(unsigned channel, unsigned setting, double t) {
        // Counter mode has no part in this. A noise channel draws from the same generator as the
        // scans do, so a single conversion shifts the noise that later scans see.
        SignalSource& source = signals[channel];
        if (source.Spec().raw_fixed) return source.Spec().raw_word;
        if (dc_word[channel][setting] >= 0)
            return static_cast<std::uint16_t>(dc_word[channel][setting]);
        return Raw_From_Volts(source.Volts(t), setting, zero[setting], span[setting]);
    }

    // The words of DC signals, which do not change with time.
    void Dc_Words_Refresh() {
        for (unsigned c = 0; c < INPUT_CHANNELS; ++c) {
            const SignalSpec& spec = signals[c].Spec();
            // A fixed raw word takes precedence over the kind, so such a channel is marked -1 here
            // even when its kind is DC.
            const bool dc = !spec.raw_fixed && spec.kind == KORVEX_SIM_DC;
            for (unsigned h = 0; h < RANGE_SETTINGS; ++h)
                dc_word[c][h] = dc ? Raw_From_Volts(spec.offset_v, h, zero[h], span[h]) : -1;
        }
    }

    // Lets the words due by `due` enter the memory; scan_times(scan) gives
    // when the scan's last word is converted and the time between its words.
    // Whether a scan fits is decided at its first word: a scan that does not
    // fit then is dropped whole (its words still count) and sets the
    // overflow flag.
    template <typename ScanTimes>
    void Words_Enter(std::uint64_t due, ScanTimes scan_times) {
        if (positions == 0 || due <= words_due) return;
        if (counter && counter_words_stale) {
            counter_words.Build(calibration.Coefficients());
            counter_words_stale = false;
        }
        // Where each position's words come from, looked up once for the lot:
        // a fixed word (a raw word, a DC signal), the counter's row of its
        // range setting, or a signal that needs the time of each word.
        std::array<std::int32_t, MAX_LIST_POSITIONS> fixed{};
        // Points into counter_words, which is not rebuilt before the loop below has finished.
        std::array<const std::uint16_t*, MAX_LIST_POSITIONS> row{};
        bool timed = false;
        for (unsigned k = 0; k < positions; ++k) {
            const ChannelSelect& at = list[k];
            const SignalSpec& spec = signals[at.channel].Spec();
            row[k] = nullptr;
            // Order of precedence: a fixed raw word wins even over the counter, the counter wins
            // over the signal, and a DC word comes before a timed one.
            fixed[k] = spec.raw_fixed ? spec.raw_word : -1;
            if (fixed[k] < 0 && counter) row[k] = counter_words.Row(at.setting);
            if (fixed[k] < 0 && row[k] == nullptr) fixed[k] = dc_word[at.channel][at.setting];
            // True once one position needs the time of its words; otherwise scan_times is not
            // called at all.
            timed = timed || (fixed[k] < 0 && row[k] == nullptr);
        }
        // Indexed by list position, so a scan resumed in the middle writes from words[first] on.
        std::array<std::uint16_t, MAX_LIST_POSITIONS> words{};
        while (words_due < due) {
            // With 4 positions, words_due 10 and due 15, the first pass takes words 2 and 3 of
            // scan 2, and the second takes words 0 to 2 of scan 3, whose last word waits for a
            // later call.
            const std::uint64_t scan = words_due / positions;
            const std::uint64_t scan_word = scan * positions;
            const auto first = static_cast<unsigned>(words_due - scan_word);
            if (first == 0) {
                // Later words of the scan need no check: until it is complete, reads can only add
                // room, and a resize or a new start clears scan_stored.
                scan_stored = memory.Free() >= positions;
                if (!scan_stored) memory.Overflow_Set();
            }
            const auto last = static_cast<unsigned>(
                std::min<std::uint64_t>(positions, first + (due - words_due)));
            if (scan_stored) {
                double end_s = 0.0, step_s = 0.0;
                if (timed) {
                    const auto [end, step] = scan_times(scan);
                    end_s = Seconds(end);
                    step_s = std::chrono::duration<double>(step).count();
                }
                for (unsigned k = first; k < last; ++k) {
                    if (fixed[k] >= 0) {
                        words[k] = static_cast<std::uint16_t>(fixed[k]);
                    } else if (row[k] != nullptr) {
                        // The index runs over all words of the run, dropped scans included, so a
                        // lost scan shows as a jump in the counter. It wraps at 4096: word 4097
                        // uses entry 1.
                        words[k] = row[k][(scan_word + k) % 4096u];
                    } else {
                        const ChannelSelect& at = list[k];
                        // With 4 positions, the scan's end at 200 us and a step of 10 us, word 0
                        // is taken at 170 us.
                        const double t = end_s - static_cast<double>(positions - 1 - k) * step_s;
                        words[k] = Raw_From_Volts(signals[at.channel].Volts(t), at.setting,
                                                  zero[at.setting], span[at.setting]);
                    }
                }
                // Word 0 has just been rewritten by the loop, so a bit set for an earlier scan
                // does not linger.
                if (first == 0 && Trigger_High(scan)) words[0] |= EXTERNAL_BIT;
                memory.Append(words.data() + first, last - first);
            }
            words_due += last - first;
        }
    }

    // The external trigger input at scan `scan`: the unit's own, or the
    // shared line's at the scan's edge (with the unit's own clock, at the
    // line's newest edge when the scan enters).
    bool Trigger_High(std::uint64_t scan) const {
        // Asks the clock, not `line`, because Line_Set may have replaced `line` since the run
        // began.
        const SharedLine* wired = clock.Line();
        if (wired != nullptr) return wired->Trigger_High(clock.Line_Start_Edge() + scan);
        // line_edge_now is a count, so the newest edge has index one less; before the first edge
        // the input is low.
        if (line && !clock.External())
            return line_edge_now > 0 && line->Trigger_High(line_edge_now - 1);
        return trigger.High(scan);
    }

    // Lets in every word the clock has made due by `now`.
    void Advance(SteadyClock::time_point now) {
        if (positions == 0) return;
        // Read once per call, so all scans let in by this Advance see the trigger at the same
        // edge.
        if (line && !clock.External()) line_edge_now = line->Edges_At(now).count;
        const std::uint64_t due = clock.Words_Due(now);
        // The external clock gives no time per word, so words of time-varying signals that enter
        // together are all converted at `now`.
        if (clock.External())
            Words_Enter(due, [now](std::uint64_t) {
                return std::pair{now, std::chrono::nanoseconds(0)};
            });
        else
            Words_Enter(due, [this](std::uint64_t scan) {
                return std::pair{clock.Internal_Scan_End(scan), clock.Internal_Conversion()};
            });
    }

    void Reply_Bytes(std::initializer_list<std::uint8_t> bytes) {
        replies.Bytes_Push(bytes.begin(), bytes.size());
    }

    // Reads up to request[21], so the length must have been checked first, as Request_Receive
    // does.
    void Sampling_Start(const std::uint8_t* request, SteadyClock::time_point now) {
        positions = request[1];
        const bool valid = positions >= 1 && positions <= MAX_LIST_POSITIONS;
        // A bad list still empties the memory and ends the run under way, and the caller
        // acknowledges it all the same.
        if (!valid) positions = 0;
        for (unsigned k = 0; k < positions; ++k) list[k] = Channel_Decode(request[2 + k]);
        memory.Clear();
        words_due = 0;
        scan_stored = false;
        sampling = valid;
        // A 24-bit number, most significant byte first, plus one: bytes 00 03 E7 are 999 and give
        // 1000 us, so the interval is at least 1 us.
        const std::uint32_t interval_us =
            ((static_cast<std::uint32_t>(request[19]) << 16) |
             (static_cast<std::uint32_t>(request[20]) << 8) | request[21]) +
            1;
        if (!valid) clock.Stop(now);
        else if (request[18] == 1 && line) clock.Start_Line(now, positions, line);
        else if (request[18] == 1) clock.Start_External(now, positions);
        else clock.Start_Internal(now, interval_us, positions);
    }

    // Includes scans dropped for lack of room, but not one in progress: 10 words of 4 positions
    // are 2 scans.
    std::int64_t Scans_Taken() const {
        return positions == 0 ? 0 : static_cast<std::int64_t>(words_due / positions);
    }
};

UnitModel::UnitModel(std::uint8_t id_byte) : state_(std::make_shared<State>()) {
    state_->id = id_byte;
    // The signals must be in place before Scaling_Refresh, which derives the DC words from them.
    for (unsigned c = 0; c < INPUT_CHANNELS; ++c)
        state_->signals[c].Set(Default_Signal(c), Noise_Seed(c));
    state_->Scaling_Refresh();
}

void UnitModel::Request_Receive(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    // Comes before the command so that it acts on the memory as it stands now, and so that a start
    // or stop does not lose words already due.
    s.Advance(now);

    const std::uint8_t command = bytes[0];
    ++s.requests[command];
    ++s.requests_total;
    s.last_request.assign(bytes, bytes + length);
    // An unknown command or a wrong length gets no reply, though it has been counted and recorded.
    // Past this line the cases may index the bytes their command defines.
    if (Request_Length(command) == 0 || length != Request_Length(command)) return;

    switch (command) {
        case CMD_PIO_READ: s.Reply_Bytes({s.pio_input}); break;
        case CMD_PIO_WRITE:
            s.pio_output = bytes[1] & 0x03;  // a 2-bit port
            s.Reply_Bytes({command});
            break;
        case CMD_FIFO_STATUS: {
            const auto waiting = static_cast<std::uint32_t>(s.memory.Waiting()) & FIFO_COUNT_MASK;
            const std::uint8_t overflow = s.memory.Overflow() ? FIFO_STATUS_OVERFLOW : 0;
            // The junk bits were masked when they were set, so they cannot touch the overflow flag
            // or the low two bits of the next byte, which belong to the count.
            s.Reply_Bytes({static_cast<std::uint8_t>(overflow | s.status_junk),
                           static_cast<std::uint8_t>((waiting >> 16) | s.count_junk),
                           static_cast<std::uint8_t>((waiting >> 8) & 0xFF),
                           static_cast<std::uint8_t>(waiting & 0xFF)});
            break;
        }
        case CMD_SINGLE_CONVERT: {
            const ChannelSelect at = Channel_Decode(bytes[1]);
            // Converts at once, whether or not sampling runs, and leaves the sample memory alone.
            const std::uint16_t word = s.Input_Word(at.channel, at.setting, s.Seconds(now));
            s.Reply_Bytes(
                {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word & 0xFF)});
            break;
        }
        case CMD_SAMPLING_START:
            s.Sampling_Start(bytes, now);
            s.Reply_Bytes({command});
            break;
        case CMD_SAMPLING_STOP:
            s.sampling = false;
            // Uses the same `now` as the Advance above, so the frozen count equals the words
            // already let in. A partly entered scan stays in the memory.
            s.clock.Stop(now);
            s.Reply_Bytes({command});
            break;
        case CMD_FIFO_READ:
            // Queues just the number of words asked for; the memory is handed to the queue later,
            // when the reply is taken.
            s.replies.Fifo_Push(((static_cast<std::uint32_t>(bytes[1]) << 16) |
                                 (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3]) &
                                FIFO_COUNT_MASK);
            break;
        case CMD_CAL_READ:
            s.replies.Bytes_Push(s.calibration.Block().data(), s.calibration.Length());
            break;
        case CMD_IDENTIFY: s.Reply_Bytes({s.id, 0x00}); break;
        default: break;
    }
}

namespace {

UnitModel::Reply Reply_Of(const ReplyQueue::Taken& taken) {
    UnitModel::Reply reply;
    reply.pending = taken.pending;
    reply.length = taken.length;
    reply.offset = taken.offset;
    reply.more = taken.more;
    return reply;
}

}  // namespace

UnitModel::Reply UnitModel::Reply_Take(std::uint8_t* out, std::size_t capacity, bool cut) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    // Words due by now enter before the reply is taken, so it can include them, and the room it
    // frees comes too late for scans that began earlier.
    s.Advance(now);
    const ReplyQueue::End end = cut ? ReplyQueue::End::CUT : ReplyQueue::End::GOES_ON;
    return Reply_Of(s.replies.Take(s.memory, out, capacity, end, now));
}

UnitModel::Reply UnitModel::Reply_Read(std::uint8_t* out, std::size_t capacity) {
    return Reply_Take(out, capacity, false);
}

UnitModel::Reply UnitModel::Reply_Cut(std::uint8_t* out, std::size_t capacity) {
    return Reply_Take(out, capacity, true);
}

std::size_t UnitModel::Reply_Skip(std::size_t bytes) {
    // The null `out` drops the bytes, and only their number is returned.
    return Reply_Take(nullptr, bytes, false).length;
}

bool UnitModel::Reply_Drop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->replies.Drop();
}

void UnitModel::Reply_Hold(std::chrono::steady_clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->replies.Hold(when);
}

std::optional<std::chrono::steady_clock::time_point> UnitModel::Reply_Arrival() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->replies.Arrival();
}

std::size_t UnitModel::Replies_Discard() {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    // Overflow has to be judged with the memory as full as it was before the discard.
    s.Advance(now);
    return s.replies.Discard(s.memory, now);
}

std::size_t UnitModel::Replies_Queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->replies.Queued();
}

void UnitModel::Id_Set(std::uint8_t id_byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->id = id_byte;
}

void UnitModel::Calibration_Set(const std::uint8_t* block, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Words due until now are still scaled with the old calibration; the refresh and the stale
    // flag below affect later ones.
    state_->Advance(SteadyClock::now());
    state_->calibration.Set(block, length);
    state_->Scaling_Refresh();
    state_->counter_words_stale = true;
}

std::array<std::uint8_t, 128> UnitModel::Calibration_Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->calibration.Block();
}

void UnitModel::Signal_Set(unsigned channel, const SignalSpec& spec) {
    if (channel >= INPUT_CHANNELS) return;
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    // The seed depends on the channel alone, so setting the same noise signal again repeats its
    // sequence.
    state_->signals[channel].Set(spec, Noise_Seed(channel));
    state_->Dc_Words_Refresh();
}

void UnitModel::Counter_Set(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    // Words already in the memory keep their values, so a switch during a run can fall in the
    // middle of a scan.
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
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    s.Advance(now);
    s.clock.External_Rate_Set(now, scans_per_second);
    // Setting the rate completes the scan in progress, and this second call lets its remaining
    // words in.
    s.Advance(now);
}

void UnitModel::Line_Set(std::shared_ptr<const SharedLine> line) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->Advance(SteadyClock::now());
    // A run already paced by a line keeps that line. On the unit's own clock the trigger follows
    // the new line from the next Advance.
    state_->line = std::move(line);
}

void UnitModel::Sample_Memory_Set(std::size_t words) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    s.Advance(SteadyClock::now());
    // The cap keeps the number of waiting words within what the status reply can carry.
    s.memory.Resize(std::min<std::size_t>(words, FIFO_COUNT_MASK));
    // The resize emptied the memory, so the rest of a scan in progress is dropped; storing it
    // would leave the memory starting in the middle of a scan.
    s.scan_stored = false;
}

void UnitModel::Status_Junk_Set(std::uint8_t status_bits, std::uint8_t count_bits) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves the real overflow flag alone in the status reply.
    state_->status_junk = status_bits & static_cast<std::uint8_t>(~FIFO_STATUS_OVERFLOW);
    // Keeps the low two bits free for the top of the waiting count.
    state_->count_junk = count_bits & 0xFC;
}

void UnitModel::Clock_Tick(std::uint32_t scans) {
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = *state_;
    const SteadyClock::time_point now = SteadyClock::now();
    s.Advance(now);
    // Ticks count only while sampling on the external clock; at other times they are lost, not
    // saved for the next start.
    if (!s.sampling || !s.clock.External()) return;
    s.clock.Scans_Add(now, scans);
    // Lets in the ticked scans at once, so a later change of signal or trigger does not reach
    // them.
    s.Advance(now);
}

void UnitModel::Trigger_Level_Set(bool level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scans already begun keep the old level, because the bit is set along with a scan's first
    // word.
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
    // The scan numbers count from the start of the run, so a train set during a run may already be
    // under way.
    state_->Advance(SteadyClock::now());
    state_->trigger.Train(first_scan, period_scans, width_scans);
}

std::int64_t UnitModel::Scans_Taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Allowed in a const method because the state is reached through a pointer; asking for the
    // count therefore also fills the memory.
    state_->Advance(SteadyClock::now());
    return state_->Scans_Taken();
}

bool UnitModel::Sampling() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tells whether a valid start came after the last stop, not whether scans are arriving: an
    // external clock may be idle.
    return state_->sampling;
}

std::int64_t UnitModel::Requests(int command) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative command asks for the total over all commands, and one above 255 was never
    // received, as a command is one byte.
    if (command < 0) return state_->requests_total;
    if (command > 255) return 0;
    return state_->requests[static_cast<std::size_t>(command)];
}

std::vector<std::uint8_t> UnitModel::Last_Request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so a later request cannot change it.
    return state_->last_request;
}

}  // namespace korvex::sim
