// SPDX-License-Identifier: MIT
/**
 * @file
 * korvex.hpp - the C++ interface over the C functions of korvex.h, header
 * only (C++20: std::span for the caller's memory). Errors are exceptions
 * (korvex::Error and its kinds); every object ends what it began: a Unit
 * closes itself, an Acquisition stops and releases itself.
 *
 * Threads. The library's worker moves the unit's data into the rings; no
 * code of the caller ever runs on it. A wait sleeps until the worker's pass
 * has stored the scans (Korvex_Scans_Wait). Acquisition::On_Scans runs the
 * caller's function on a thread that this header owns, one per acquisition,
 * with blocks of exactly N scans (the last one of a run may be shorter).
 * When the function is slower than the data, the scans wait in the rings:
 * the backlog grows up to the rings' length (Settings::samples), and then
 * the library ends the run, which On_Scans reports as a RunError (kind
 * RINGS_FULL) from Acquisition::Callbacks_Join after the scans stored before
 * were delivered. An object may be used from one thread at a time, except
 * Stop and Trigger, which any thread may call while another waits.
 */
#pragma once

#if defined(_MSVC_LANG) ? _MSVC_LANG < 202002L : __cplusplus < 202002L
#error "korvex.hpp needs C++20"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "korvex.h"

namespace korvex {

enum class TriggerMode : std::int8_t {
    SOFTWARE = TRIGGER_SOFTWARE,
    EXTERNAL = TRIGGER_EXTERNAL,
    EXTERNAL_ALT = TRIGGER_EXTERNAL_ALT,
    RISING = TRIGGER_RISING,
    FALLING = TRIGGER_FALLING,
    ABOVE = TRIGGER_ABOVE,
    BELOW = TRIGGER_BELOW
};

enum class ClockSource : std::int8_t { INTERNAL = CLOCK_INTERNAL, EXTERNAL = CLOCK_EXTERNAL };

enum class SamplingState : std::uint8_t {
    STOPPED = SAMPLING_STOPPED,
    WAITING = SAMPLING_WAITING,
    TRIGGERED = SAMPLING_TRIGGERED
};

/** A library function answered a status other than KORVEX_STATUS_OK.
 * What(): "<function>: <status text> (status N)[: <detail>]". */
class Error : public std::runtime_error {
public:
    Error(std::uint16_t status, std::string function, std::string detail = {})
        : std::runtime_error(Message(status, function, detail)),
          status_(status),
          function_(std::move(function)),
          detail_(std::move(detail)) {}
    std::uint16_t Status() const noexcept { return status_; }
    const std::string& Function() const noexcept { return function_; }
    /** What the library or this header adds to the status, or "". */
    const std::string& Detail() const noexcept { return detail_; }

private:
    static std::string Message(std::uint16_t status, const std::string& function,
                               const std::string& detail) {
        const char* text = Korvex_Status_Text(status);
        std::string message = function + ": " + (text != nullptr ? text : "unknown status") +
                              " (status " + std::to_string(status) + ")";
        return detail.empty() ? message : message + ": " + detail;
    }
    std::uint16_t status_;
    std::string function_;
    std::string detail_;
};

/** Settings refused: Detail() is the field at fault as Korvex_Settings_Check
 * names it, e.g. "range[1] is 14; accepted: 0 to 13". */
class SettingsError : public Error {
public:
    using Error::Error;
};

/** How a run ended that was not asked to end. */
enum class RunEnd {
    MEMORY_OVERFLOW,  // the unit's sample memory overflowed: its scans have a gap
    RINGS_FULL,       // the scans were not fetched in time: the rings filled
    UNIT_LOST         // the unit stopped answering, was unplugged or closed
};

/** A run that ended by itself: Unit_Id() names the unit (a group's member). */
class RunError : public Error {
public:
    RunError(RunEnd end, int unit_id)
        : Error(KORVEX_STATUS_ENDED, "unit " + std::to_string(unit_id), Text(end)),
          end_(end),
          unit_id_(unit_id) {}
    RunEnd End() const noexcept { return end_; }
    int Unit_Id() const noexcept { return unit_id_; }

private:
    static const char* Text(RunEnd end) {
        switch (end) {
            case RunEnd::MEMORY_OVERFLOW: return "the unit's sample memory overflowed";
            case RunEnd::RINGS_FULL: return "the rings filled before their scans were fetched";
            case RunEnd::UNIT_LOST: return "the unit was lost";
        }
        return "";
    }
    RunEnd end_;
    int unit_id_;
};

namespace detail {

inline void Check(std::uint16_t status, const char* function) {
    if (status != KORVEX_STATUS_OK) throw Error(status, function);
}

}  // namespace detail

/** One list position: an input channel (0..15) in an input range (0..13). */
struct Position {
    int channel = 0;
    int range = 0;
};

/** A continuous acquisition's settings; Record() gives the C record. */
struct Settings {
    std::vector<Position> positions{{0, 0}};
    TriggerMode trigger = TriggerMode::SOFTWARE;
    int trigger_level = 2048;  // code 1..4094, modes RISING..BELOW
    int trigger_position = 0;  // the list position those modes watch
    ClockSource clock = ClockSource::INTERNAL;
    std::int32_t interval_us = 1000;  // internal clock
    std::int32_t pretrigger = 0;      // scans kept before the triggering scan
    std::int32_t samples = 10000;     // ring length in scans

    /** The record as Korvex_Sample_Start takes it. More than 16 positions
     * give a channel_count that the check refuses. */
    SamplingSettings Record() const {
        SamplingSettings s{};
        s.channel_count =
            static_cast<std::int8_t>(std::min<std::size_t>(positions.size(), INT8_MAX));
        for (std::size_t k = 0; k < positions.size() && k < 16; ++k) {
            s.channel[k] = static_cast<std::int8_t>(positions[k].channel);
            s.range[k] = static_cast<std::int8_t>(positions[k].range);
        }
        s.trigger_mode = static_cast<std::int8_t>(trigger);
        s.trigger_level = static_cast<std::int16_t>(trigger_level);
        s.trigger_channel = static_cast<std::int8_t>(trigger_position);
        s.clock_source = static_cast<std::int8_t>(clock);
        s.interval_us = interval_us;
        s.pretrigger_count = pretrigger;
        s.sample_count = samples;
        return s;
    }

    /** Throws SettingsError, with the field at fault, where the start would
     * refuse these settings. */
    void Check() const {
        const SamplingSettings record = Record();
        std::uint16_t verdict = KORVEX_STATUS_OK;
        char text[KORVEX_SETTINGS_TEXT_MAX] = {};
        detail::Check(Korvex_Settings_Check(&record, &verdict, text, sizeof text),
                      "Korvex_Settings_Check");
        if (verdict != KORVEX_STATUS_OK) throw SettingsError(verdict, "Korvex_Sample_Start", text);
    }
};

/** Scans fetched into the caller's memory, as planar views: Position(k)[i]
 * is list position k of scan i. First_Scan() counts the scans the run
 * delivered before this block (the triggering scan is scan `pretrigger`). */
class Block {
public:
    Block() = default;
    Block(std::span<const std::int16_t> memory, int positions, std::size_t stride,
          std::size_t scans, std::int64_t first_scan)
        : memory_(memory),
          positions_(positions),
          stride_(stride),
          scans_(scans),
          first_scan_(first_scan) {}
    std::size_t Scans() const noexcept { return scans_; }
    int Positions() const noexcept { return positions_; }
    std::int64_t First_Scan() const noexcept { return first_scan_; }
    std::span<const std::int16_t> Position(int k) const {
        if (k < 0 || k >= positions_) throw std::out_of_range("korvex::Block: no such position");
        return memory_.subspan(static_cast<std::size_t>(k) * stride_, scans_);
    }

private:
    std::span<const std::int16_t> memory_;
    int positions_ = 0;
    std::size_t stride_ = 0;
    std::size_t scans_ = 0;
    std::int64_t first_scan_ = 0;
};

/** What a wait saw: READY (at least the scans asked for), ENDED (the run is
 * over; `ready` is all that remains) or TIMED_OUT. */
struct Waited {
    enum Result { READY, ENDED, TIMED_OUT } result = TIMED_OUT;
    std::uint32_t ready = 0;
};

struct Status {
    SamplingState state = SamplingState::STOPPED;
    bool overflow = false;
    std::int32_t ready = 0;
};

class Acquisition;

/** The blocks of a continuous run, N scans each (the last may be shorter),
 * until the run is stopped; a run that ends by itself throws RunError after
 * its last stored scan is delivered (at once, delivering nothing more, for
 * an overflow of the unit's sample memory, behind which the scans have a
 * gap). The block's views stay valid until the next step. */
class BlockRange {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Block;
        using difference_type = std::ptrdiff_t;
        using pointer = const Block*;
        using reference = const Block&;

        Iterator() = default;
        explicit Iterator(BlockRange* range) : range_(range) { Advance(); }
        const Block& operator*() const { return range_->block_; }
        const Block* operator->() const { return &range_->block_; }
        Iterator& operator++() {
            Advance();
            return *this;
        }
        void operator++(int) { Advance(); }
        bool operator==(std::default_sentinel_t) const { return range_ == nullptr; }

    private:
        void Advance() {
            if (range_ != nullptr && !range_->Next()) range_ = nullptr;
        }
        BlockRange* range_ = nullptr;
    };

    BlockRange(Acquisition& acquisition, std::size_t block_scans);
    Iterator begin() { return Iterator(this); }
    std::default_sentinel_t end() const { return {}; }

private:
    bool Next();
    Acquisition& acquisition_;
    std::size_t block_scans_;
    std::vector<std::int16_t> memory_;
    Block block_;
};

/** A started acquisition of one unit. Destroying it ends its callbacks'
 * thread, stops the unit and releases the rings, in that order; the Unit
 * must outlive it. */
class Acquisition {
public:
    Acquisition(int unit_id, const Settings& settings) : state_(std::make_unique<State>()) {
        settings.Check();
        const SamplingSettings record = settings.Record();
        detail::Check(Korvex_Sample_Start(static_cast<std::int16_t>(unit_id), &record),
                      "Korvex_Sample_Start");
        state_->unit_id = unit_id;
        state_->settings = settings;
    }
    Acquisition(Acquisition&&) noexcept = default;
    Acquisition& operator=(Acquisition&& other) noexcept {
        if (this != &other) {
            End();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Acquisition() { End(); }

    int Unit_Id() const { return Get().unit_id; }
    const korvex::Settings& Settings() const { return Get().settings; }
    int Positions() const { return static_cast<int>(Get().settings.positions.size()); }
    /** Scans fetched so far. */
    std::int64_t Fetched() const { return Get().fetched; }

    void Trigger() { detail::Check(Korvex_Sampling_Trigger(Id16()), "Korvex_Sampling_Trigger"); }
    /** Stops the unit; the scans stored stay fetchable. Any thread. */
    void Stop() {
        Get().stop_asked.store(true);
        detail::Check(Korvex_Sampling_Stop(Id16()), "Korvex_Sampling_Stop");
    }
    bool Stop_Asked() const { return Get().stop_asked.load(); }

    Status Read_Status() const {
        std::uint8_t state = 0, overflow = 0;
        std::int32_t count = 0;
        detail::Check(Korvex_Status_Read(Id16(), &state, &overflow, &count), "Korvex_Status_Read");
        return {static_cast<SamplingState>(state), overflow != 0, count};
    }

    /** Sleeps until min_scans are ready, the run ends or the timeout passes. */
    template <typename Rep, typename Period>
    Waited Wait(std::uint32_t min_scans, std::chrono::duration<Rep, Period> timeout) const {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
        const auto limit = static_cast<std::uint32_t>(std::clamp<long long>(
            ms, 0, static_cast<long long>(std::numeric_limits<std::uint32_t>::max())));
        Waited waited;
        const std::int32_t status =
            Korvex_Scans_Wait(Get().unit_id, min_scans, limit, &waited.ready);
        switch (status) {
            case KORVEX_STATUS_OK: waited.result = Waited::READY; break;
            case KORVEX_STATUS_ENDED: waited.result = Waited::ENDED; break;
            case KORVEX_STATUS_TIMED_OUT: waited.result = Waited::TIMED_OUT; break;
            default: throw Error(static_cast<std::uint16_t>(status), "Korvex_Scans_Wait");
        }
        return waited;
    }

    /** Fetches up to max_scans scans into `memory`, which holds Positions() x
     * max_scans codes; the block views it. */
    Block Fetch(std::span<std::int16_t> memory, std::size_t max_scans) {
        const std::size_t positions = static_cast<std::size_t>(Positions());
        if (max_scans > static_cast<std::size_t>(INT32_MAX) ||
            memory.size() / positions < max_scans)
            throw Error(KORVEX_STATUS_BAD_PARAMETER, "korvex::Acquisition::Fetch",
                        "the memory holds fewer than positions x max_scans codes");
        std::int32_t count = static_cast<std::int32_t>(max_scans);
        detail::Check(Korvex_Memory_Read(Id16(), memory.data(), &count), "Korvex_Memory_Read");
        const Block block(memory, Positions(), max_scans, static_cast<std::size_t>(count),
                          Get().fetched);
        Get().fetched += count;
        return block;
    }

    /** The blocks of a continuous run (see BlockRange). */
    BlockRange Blocks(std::size_t block_scans) { return BlockRange(*this, block_scans); }

    /** Calls `function` with every block of n scans on a thread this object
     * owns (see the file's comment). One set of callbacks per acquisition. */
    void On_Scans(std::size_t n, std::function<void(const Block&)> function) {
        if (Get().callbacks.joinable())
            throw Error(KORVEX_STATUS_BUSY, "korvex::Acquisition::On_Scans",
                        "the callbacks already run");
        State* state = &Get();
        Get().callbacks = std::thread([this_state = state, n, f = std::move(function)] {
            try {
                Acquisition view(this_state);
                for (const Block& block : view.Blocks(n)) {
                    if (this_state->quit.load()) break;
                    f(block);
                }
            } catch (...) {
                this_state->error = std::current_exception();
            }
        });
    }

    /** Waits for the callbacks' thread to end (the run's end) and throws what
     * ended it, if anything did: a RunError or the function's own exception. */
    void Callbacks_Join() {
        if (Get().callbacks.joinable()) Get().callbacks.join();
        if (Get().error) std::rethrow_exception(std::exchange(Get().error, nullptr));
    }

    /** After a wait, before its scans are fetched: throws RunError once the
     * unit's sample memory has overflowed. The flag is read after the count,
     * so the scans counted were all stored before the overflow was seen. */
    void Overflow_Check() const {
        if (Read_Status().overflow) throw RunError(RunEnd::MEMORY_OVERFLOW, Get().unit_id);
    }

    /** After the run's last scan is fetched: throws RunError unless the run
     * was stopped. With no overflow, a unit that still answers (one read of
     * its digital input) ended the run because its rings filled. */
    void End_Check() const {
        if (Stop_Asked()) return;
        Overflow_Check();
        std::uint8_t input = 0;
        const bool answers = Korvex_Pio_Read(Id16(), &input) == KORVEX_STATUS_OK;
        throw RunError(answers ? RunEnd::RINGS_FULL : RunEnd::UNIT_LOST, Get().unit_id);
    }

private:
    struct State {
        int unit_id = -1;
        korvex::Settings settings;
        std::int64_t fetched = 0;
        std::atomic<bool> stop_asked{false};
        std::atomic<bool> quit{false};
        std::thread callbacks;
        std::exception_ptr error;
    };

    // A view of the same state for the callbacks' thread: ends nothing.
    explicit Acquisition(State* borrowed) : borrowed_(borrowed) {}

    std::int16_t Id16() const { return static_cast<std::int16_t>(Get().unit_id); }
    State& Get() const { return borrowed_ != nullptr ? *borrowed_ : *state_; }

    // Callbacks first (they fetch), then the stop, then the release.
    void End() noexcept {
        if (state_ == nullptr) return;
        state_->quit.store(true);
        state_->stop_asked.store(true);
        const auto id = static_cast<std::int16_t>(state_->unit_id);
        Korvex_Sampling_Stop(id);  // wakes the callbacks' wait
        if (state_->callbacks.joinable()) state_->callbacks.join();
        Korvex_Memory_Clear(id);  // a worker still in a transfer: the close waits for it
        state_.reset();
    }

    std::unique_ptr<State> state_;
    State* borrowed_ = nullptr;
};

inline BlockRange::BlockRange(Acquisition& acquisition, std::size_t block_scans)
    : acquisition_(acquisition),
      block_scans_(std::max<std::size_t>(1, block_scans)),
      memory_(static_cast<std::size_t>(acquisition.Positions()) * block_scans_) {}

inline bool BlockRange::Next() {
    const auto want = static_cast<std::uint32_t>(
        std::min<std::size_t>(block_scans_, std::numeric_limits<std::uint32_t>::max()));
    for (;;) {
        const Waited waited = acquisition_.Wait(want, std::chrono::seconds(1));
        if (waited.result == Waited::TIMED_OUT) continue;
        acquisition_.Overflow_Check();
        if (waited.ready > 0) {
            block_ = acquisition_.Fetch(memory_, std::min<std::size_t>(block_scans_, waited.ready));
            return true;
        }
        if (waited.result == Waited::ENDED) {
            acquisition_.End_Check();
            return false;
        }
    }
}

/** An open unit; closes itself. */
class Unit {
public:
    explicit Unit(int unit_id) : id_(unit_id) {
        if (unit_id < 0 || unit_id > UINT16_MAX)
            throw Error(KORVEX_STATUS_BAD_ID, "Korvex_Device_Open");
        detail::Check(Korvex_Device_Open(static_cast<std::uint16_t>(unit_id)),
                      "Korvex_Device_Open");
    }
    Unit(Unit&& other) noexcept : id_(std::exchange(other.id_, -1)) {}
    Unit& operator=(Unit&& other) noexcept {
        if (this != &other) {
            Close();
            id_ = std::exchange(other.id_, -1);
        }
        return *this;
    }
    ~Unit() { Close(); }

    int Id() const noexcept { return id_; }
    Acquisition Start(const Settings& settings) const { return Acquisition(id_, settings); }

    void Pio_Write(std::uint8_t value) const {
        detail::Check(Korvex_Pio_Write(Id16(), value), "Korvex_Pio_Write");
    }
    std::uint8_t Pio_Read() const {
        std::uint8_t value = 0;
        detail::Check(Korvex_Pio_Read(Id16(), &value), "Korvex_Pio_Read");
        return value;
    }
    std::int16_t Single_Sample(int channel, int range) const {
        std::int16_t code = 0;
        detail::Check(Korvex_Single_Sample(Id16(), static_cast<std::uint8_t>(channel),
                                           static_cast<std::uint8_t>(range), &code),
                      "Korvex_Single_Sample");
        return code;
    }

private:
    std::int16_t Id16() const { return static_cast<std::int16_t>(id_); }
    void Close() noexcept {
        if (id_ >= 0) Korvex_Device_Close(static_cast<std::uint16_t>(id_));
        id_ = -1;
    }
    int id_;
};

/** Rows fetched from every member of a group: Member(m) is member m's block,
 * and row r of every member's block is the same tick of the shared clock. */
class GroupBlock {
public:
    std::size_t Rows() const noexcept { return blocks_.empty() ? 0 : blocks_[0].Scans(); }
    std::size_t Members() const noexcept { return blocks_.size(); }
    const Block& Member(std::size_t m) const { return blocks_.at(m); }
    std::vector<Block>& Blocks() { return blocks_; }

private:
    std::vector<Block> blocks_;
};

/** Several units as one acquisition: wired to one external clock and one
 * external trigger, every member started before the clock runs, so that row
 * r of every member is the same tick and the triggering scan the same row.
 * A member whose sample memory overflows ends the group at once, with no
 * later row; one that is lost or whose rings fill ends it once its last
 * stored row is delivered: both as a RunError naming the member. */
class GroupAcquisition {
public:
    explicit GroupAcquisition(std::vector<Acquisition> members) : members_(std::move(members)) {}
    GroupAcquisition(GroupAcquisition&&) noexcept = default;
    GroupAcquisition& operator=(GroupAcquisition&&) noexcept = default;
    /** Every member is stopped before any is released. */
    ~GroupAcquisition() { Stop_All(); }

    std::size_t Members() const noexcept { return members_.size(); }
    Acquisition& Member(std::size_t m) { return members_.at(m); }
    std::int64_t Fetched() const { return members_.empty() ? 0 : members_[0].Fetched(); }

    /** Stops every member; the rows stored stay fetchable. Any thread. */
    void Stop() {
        for (Acquisition& member : members_) member.Stop();
    }

    /** Waits until every member has min_rows rows (or the run ends, or the
     * timeout passes) and fetches the rows every member has, at most
     * max_rows, into `memory` (Members() x positions x max_rows codes, member
     * m's block from m x positions x max_rows on). An empty block: timed out,
     * or the run was stopped and every row is delivered. */
    template <typename Rep, typename Period>
    GroupBlock Fetch(std::span<std::int16_t> memory, std::size_t max_rows, std::uint32_t min_rows,
                     std::chrono::duration<Rep, Period> timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint32_t rows = std::numeric_limits<std::uint32_t>::max();
        int ended = -1;  // a member whose run is over
        for (std::size_t m = 0; m < members_.size(); ++m) {
            const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                       deadline - std::chrono::steady_clock::now());
            const Waited waited = members_[m].Wait(min_rows, left);
            rows = std::min(rows, waited.ready);
            if (waited.result == Waited::ENDED && ended < 0) ended = static_cast<int>(m);
        }
        // Counts first, flags after: every row counted was stored before any
        // overflow was seen.
        for (Acquisition& member : members_) member.Overflow_Check();
        GroupBlock block;
        const std::size_t take = std::min<std::size_t>(rows, max_rows);
        if (take == 0) {
            if (ended >= 0) members_[static_cast<std::size_t>(ended)].End_Check();
            return block;
        }
        const std::size_t positions = static_cast<std::size_t>(members_[0].Positions());
        if (memory.size() / members_.size() / positions < max_rows)
            throw Error(KORVEX_STATUS_BAD_PARAMETER, "korvex::GroupAcquisition::Fetch",
                        "the memory holds fewer than members x positions x max_rows codes");
        for (std::size_t m = 0; m < members_.size(); ++m) {
            const Block fetched = members_[m].Fetch(
                memory.subspan(m * positions * max_rows, positions * max_rows), take);
            // Each had `take` rows ready, and nobody else fetches them.
            if (fetched.Scans() != take)
                throw Error(KORVEX_STATUS_BAD_PARAMETER, "korvex::GroupAcquisition::Fetch",
                            "a member's rows were fetched elsewhere");
            block.Blocks().push_back(fetched);
        }
        return block;
    }

private:
    void Stop_All() noexcept {
        for (Acquisition& member : members_)
            Korvex_Sampling_Stop(static_cast<std::int16_t>(member.Unit_Id()));
    }
    std::vector<Acquisition> members_;
};

/** Units that acquire as one (see GroupAcquisition); each closes itself. */
class Group {
public:
    /** Opens every unit; one that fails closes those opened and throws. */
    explicit Group(const std::vector<int>& unit_ids) {
        members_.reserve(unit_ids.size());
        for (int id : unit_ids) members_.emplace_back(id);
    }
    std::size_t Members() const noexcept { return members_.size(); }
    Unit& Member(std::size_t m) { return members_.at(m); }

    /** Starts every member with the same settings, which must take the
     * external clock and the external trigger that the members share: with
     * their own clocks they would drift apart. Call it before the clock runs. */
    GroupAcquisition Start(const Settings& settings) {
        settings.Check();
        if (settings.clock != ClockSource::EXTERNAL)
            throw SettingsError(KORVEX_STATUS_BAD_PARAMETER, "korvex::Group::Start",
                                "clock_source is internal; a group takes the external clock");
        if (settings.trigger != TriggerMode::EXTERNAL &&
            settings.trigger != TriggerMode::EXTERNAL_ALT)
            throw SettingsError(KORVEX_STATUS_BAD_PARAMETER, "korvex::Group::Start",
                                "trigger_mode is " +
                                    std::to_string(static_cast<int>(settings.trigger)) +
                                    "; a group takes the external trigger (2 or 3)");
        std::vector<Acquisition> started;
        started.reserve(members_.size());
        for (Unit& member : members_) started.push_back(member.Start(settings));
        return GroupAcquisition(std::move(started));
    }

private:
    std::vector<Unit> members_;
};

}  // namespace korvex
