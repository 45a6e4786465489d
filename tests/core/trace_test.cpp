// SPDX-License-Identifier: MIT
// The trace hook through the exports: what each exchange reports, on which
// thread, and that a replaced hook is never called once the replacement has
// returned.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "api_fixture.h"

namespace korvex::testing {
namespace {

// Records what the trace hook is told and compares it with the calls that caused it. A collector
// passed as the hook's context stores a copy of each record with the thread it came on, and a test
// takes the list once the exchanges it wants are done. Two further hooks, one slow and one that
// removes itself, test the replacement. The hook is shared by the whole library, so the fixture
// clears it after each test.
struct Seen {
    KorvexTraceRecord record;
    std::thread::id thread;
};

class Collector {
public:
    // The hook is a plain function, so the object comes in through the context pointer. The record
    // is copied because it is read long after the call.
    static void Hook(const KorvexTraceRecord* record, void* context) {
        auto* self = static_cast<Collector*>(context);
        // Calls can come from a worker's thread while the test's own thread makes exchanges or
        // takes the list.
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->seen_.push_back({*record, std::this_thread::get_id()});
    }
    std::vector<Seen> Take() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

class Trace : public ApiTest {
protected:
    // Clears the hook first, so that exchanges made by the base teardown cannot reach a collector
    // that went away with the test body.
    void TearDown() override {
        Korvex_Trace_Set(nullptr, nullptr);
        ApiTest::TearDown();
    }
};

// Uses the system clock because the records' start times are compared with it; a steady clock
// counts from another origin.
std::int64_t Wall_Ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(Trace, EveryExchangeOfAnOpenAndACallIsReported) {
    Collector collector;
    // Set before the open so that the open's own exchanges are caught too.
    ASSERT_EQ(Korvex_Trace_Set(&Collector::Hook, &collector), KORVEX_STATUS_OK);
    const std::int64_t before = Wall_Ns();
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    std::uint8_t value = 0;
    ASSERT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_OK);
    const std::int64_t after = Wall_Ns();

    const std::vector<Seen> seen = collector.Take();
    // Two probes (unit ID 0's interface first), the calibration read, the read.
    ASSERT_EQ(seen.size(), 4u);
    for (int i : {0, 1}) {
        // While probing, the library does not yet know which unit answers, so these records carry
        // -1.
        EXPECT_EQ(seen[i].record.unit_id, -1);
        EXPECT_EQ(seen[i].record.command, 0xF0);
    }
    const KorvexTraceRecord& cal = seen[2].record;
    EXPECT_EQ(cal.unit_id, 1);
    EXPECT_EQ(cal.command, 0xB0);
    EXPECT_EQ(cal.reply_bytes_asked, 128u);
    EXPECT_EQ(cal.reply_bytes, 128u);
    const KorvexTraceRecord& pio = seen[3].record;
    EXPECT_EQ(pio.unit_id, 1);
    EXPECT_EQ(pio.command, 0x10);
    EXPECT_EQ(pio.status, KORVEX_STATUS_OK);
    EXPECT_EQ(pio.request_bytes, 1u);
    EXPECT_EQ(pio.written_bytes, 1u);
    EXPECT_EQ(pio.reply_bytes_asked, 1u);
    EXPECT_EQ(pio.reply_bytes, 1u);
    EXPECT_EQ(pio.reply_bytes_known, 1);
    for (const Seen& s : seen) {
        // Opening and single calls do their exchanges on the caller's thread, unlike the worker's
        // polls further down.
        EXPECT_EQ(s.thread, std::this_thread::get_id());
        EXPECT_GE(s.record.start_time_ns, before);
        EXPECT_LE(s.record.start_time_ns + s.record.duration_ns, after);
        EXPECT_GE(s.record.duration_ns, 0);
    }
    EXPECT_LE(seen[2].record.start_time_ns, seen[3].record.start_time_ns);
}

TEST_F(Trace, FailuresAndShortRepliesAreReportedAsTheyWere) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    Collector collector;
    // Set after the open, so the list holds just the two failing exchanges. A size of 2 also shows
    // that neither was tried again.
    Korvex_Trace_Set(&Collector::Hook, &collector);
    std::uint8_t value = 0;
    std::int16_t code = 0;
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_WRITE_FAIL, 0, 0x10, 0, 0);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_TRANSFER_FAILED);
    KorvexSim_Unit_Fault_Set(0, KORVEX_SIM_FAULT_SHORT, 1, 0x70, 0, 0);
    EXPECT_EQ(Korvex_Single_Sample(0, 0, 0, &code), KORVEX_STATUS_TRANSFER_FAILED);
    const std::vector<Seen> seen = collector.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].record.status, KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(seen[0].record.written_bytes, 0u);
    EXPECT_EQ(seen[0].record.reply_bytes, 0u);
    // A reply of the wrong length fails the exchange itself.
    EXPECT_EQ(seen[1].record.status, KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(seen[1].record.reply_bytes_asked, 2u);
    // The record keeps the byte that did arrive, 1 of the 2 asked for, although the call failed.
    EXPECT_EQ(seen[1].record.reply_bytes, 1u);
}

TEST_F(Trace, TheWorkersPollsAndReadsComeFromItsThread) {
    KorvexSim_Unit_Counter_Set(0, 1);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    Collector collector;
    Korvex_Trace_Set(&Collector::Hook, &collector);
    SamplingSettings s = Settings_Make({{0, 0}, {1, 0}}, TRIGGER_SOFTWARE, 1000, 0, 100);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Sampling_Trigger(0), KORVEX_STATUS_OK);
    ASSERT_TRUE(Ready_Wait(0, 100));
    // Once this returns no hook call is running, so the list is complete and the collector may go
    // out of scope.
    Korvex_Trace_Set(nullptr, nullptr);
    const std::vector<Seen> seen = collector.Take();
    bool polled = false, read = false;
    for (const Seen& k : seen) {
        if (k.record.command == 0x60 || k.record.command == 0xA0) {
            EXPECT_NE(k.thread, std::this_thread::get_id());
            EXPECT_EQ(k.record.unit_id, 0);
        }
        polled = polled || k.record.command == 0x60;
        if (k.record.command == 0xA0) {
            read = true;
            EXPECT_EQ(k.record.reply_bytes_asked % 4, 0u);  // whole scans of two words
            EXPECT_EQ(k.record.reply_bytes, k.record.reply_bytes_asked);
        }
    }
    // Without these two checks the loop above would pass on a list with no polls or reads in it.
    EXPECT_TRUE(polled);
    EXPECT_TRUE(read);
    EXPECT_EQ(seen.front().record.command, 0x80);  // the start, on this thread
    EXPECT_EQ(seen.front().thread, std::this_thread::get_id());
}

// A hook that takes its time, called from the worker: once the replacement
// returns, no call of it is running and none begins, so its context can go.
struct SlowHook {
    // Calls running now, while calls counts those ever begun. It is raised first, so a test that
    // sees a call counted knows this one was raised too.
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    static void Hook(const KorvexTraceRecord*, void* context) {
        auto* self = static_cast<SlowHook*>(context);
        self->inside.fetch_add(1);
        self->calls.fetch_add(1);
        // Long enough that the replacement usually arrives while a call is still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        self->inside.fetch_sub(1);
    }
};

TEST_F(Trace, AReplacedHookIsDoneWithWhenTheReplacementReturns) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    SamplingSettings s = Settings_Make({{0, 0}}, TRIGGER_EXTERNAL, 100, 0, 1000);
    ASSERT_EQ(Korvex_Sample_Start(0, &s), KORVEX_STATUS_OK);
    for (int round = 0; round < 5; ++round) {
        // Lives for one round only, so a call that came after the replacement would use an object
        // that is gone.
        SlowHook slow;
        Korvex_Trace_Set(&SlowHook::Hook, &slow);
        while (slow.calls.load() == 0) std::this_thread::yield();
        Korvex_Trace_Set(nullptr, nullptr);
        EXPECT_EQ(slow.inside.load(), 0);
        const int calls = slow.calls.load();
        // Twice the length of a slow call, which gives a late one time to begin and be counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(slow.calls.load(), calls);
    }
}

// A hook may remove itself from inside a call, without waiting for itself.
TEST_F(Trace, AHookMayRemoveItself) {
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    struct Self {
        // A plain int is enough: the unit is open but not sampling, and the two reads report on
        // this thread.
        int calls = 0;
        static void Hook(const KorvexTraceRecord*, void* context) {
            ++static_cast<Self*>(context)->calls;
            Korvex_Trace_Set(nullptr, nullptr);
        }
    } self;
    Korvex_Trace_Set(&Self::Hook, &self);
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);
    // The first read's call removes the hook, so the second read goes unreported.
    EXPECT_EQ(self.calls, 1);
}

}  // namespace
}  // namespace korvex::testing
