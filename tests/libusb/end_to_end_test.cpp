// SPDX-License-Identifier: MIT
// The Linux backend end to end: the Korvex_* exports over the real libusb
// backend, against units on an emulated usbfs that the simulated unit model
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "calibration/coefficients.h"
#include "korvex.h"
#include "platform/libusb/unit_matching.h"
#include "platform/libusb/usb_context.h"
#include "platform/platform.h"
#include "simulator/unit_model.h"
#include "tests/libusb/emulated_usb.h"
#include "tests/libusb/usb_descriptors.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t CMD_FIFO_READ = 0xA0;
constexpr ControlRequest BOS_REQUEST{0x80, 0x06, 0x0F00, 0};
constexpr ControlRequest SET_REQUEST{0xC0, UNIT_VENDOR_CODE, 0, 7};

platform::InterfaceName U16(const char* text) {
    platform::InterfaceName out;
    for (; *text; ++text) out.push_back(static_cast<char16_t>(*text));
    return out;
}

std::vector<platform::InterfaceName> Names_Enumerated() {
    std::vector<platform::InterfaceName> names;
    for (const platform::InterfaceEntry& entry : platform::Interfaces_Enumerate(20)) {
        EXPECT_TRUE(entry.name_ok);
        names.push_back(entry.name);
    }
    return names;
}

// A USB 2.1 device whose MS OS 2.0 descriptor set gives `functions`.
DeviceSpec Ms_Os_Device(const std::string& port, std::uint8_t address,
                        const std::vector<InterfaceSpec>& interfaces,
                        const std::vector<SetFunction>& functions) {
    DeviceSpec spec;
    spec.port = port;
    spec.address = address;
    spec.descriptors = Device_Descriptors(0x0210, 0x00, interfaces);
    spec.descriptor_set = Descriptor_Set(functions);
    spec.bos = Bos_Descriptor(static_cast<std::uint16_t>(spec.descriptor_set.size()));
    return spec;
}

struct SamplingStatus {
    std::uint8_t state = 0xFF;
    std::uint8_t overflow = 0xFF;
    std::int32_t count = -1;
};

SamplingStatus Status_Of(std::int16_t id) {
    SamplingStatus s;
    EXPECT_EQ(Korvex_Status_Read(id, &s.state, &s.overflow, &s.count), KORVEX_STATUS_OK);
    return s;
}

// Polls until `done` holds or `limit` has passed; true if it held.
template <typename Done>
bool Wait_For(Done done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class LinuxBackend : public ::testing::Test {
protected:
    void TearDown() override {
        for (std::uint16_t id = 0; id < 16; ++id) Korvex_Device_Close(id);
        // libusb must end before the emulated bus does.
        platform::libusb_backend::Usb_Context_Release();
        platform::libusb_backend::Unit_Interfaces_Forget();
        usb_.reset();
    }

    sim::UnitModel& Model_Add(std::uint8_t id) {
        models_.push_back(std::make_unique<sim::UnitModel>(id));
        return *models_.back();
    }

    // A unit with one interface, the way the unit's firmware presents itself.
    EmulatedDevice& Unit_Add(const std::string& port, std::uint8_t address, sim::UnitModel& model,
                             bool kernel_driver = false) {
        DeviceSpec spec = Ms_Os_Device(port, address, {{0}}, {{{}, {UNIT_GUID}}});
        spec.unit = &model;
        spec.kernel_driver = kernel_driver;
        return usb_->Device_Add(spec);
    }

    std::vector<std::unique_ptr<sim::UnitModel>> models_;  // outlive the bus
    std::unique_ptr<EmulatedUsb> usb_ = std::make_unique<EmulatedUsb>();
};

// Three units among devices that are not units, plugged in out of bus order.
class MixedBus : public LinuxBackend {
protected:
    void SetUp() override {
        unit_bus2_ = &Unit_Add("2-1", 2, Model_Add(5));
        unit_port3_ = &Unit_Add("1-3", 4, Model_Add(3));
        // A hub, and a composite device behind it whose second interface is
        // a unit and whose first belongs to another class.
        DeviceSpec hub;
        hub.port = "1-1";
        hub.address = 2;
        hub.descriptors = Device_Descriptors(0x0210, 0x09, {{0, 0x09, {0x81}}});
        hub_ = &usb_->Device_Add(hub);
        DeviceSpec composite =
            Ms_Os_Device("1-1.2", 3, {{0}, {1}}, {{0, {OTHER_GUID}}, {1, {UNIT_GUID}}});
        composite.unit = &Model_Add(7);
        composite_ = &usb_->Device_Add(composite);
        // A USB 2.1 device with a BOS but no MS OS 2.0 capability.
        DeviceSpec plain;
        plain.port = "1-4";
        plain.address = 5;
        plain.descriptors = Device_Descriptors(0x0210, 0x00, {{0}});
        plain.bos = Bos_Descriptor(std::nullopt);
        plain_ = &usb_->Device_Add(plain);
        // A WinUSB device of another class.
        other_class_ = &usb_->Device_Add(Ms_Os_Device("1-5", 6, {{0}}, {{{}, {OTHER_GUID}}}));
        // A USB 2.0 device, which has no BOS to ask for.
        DeviceSpec old;
        old.port = "1-6";
        old.address = 7;
        old.descriptors = Device_Descriptors(0x0200, 0x00, {{0}});
        old_ = &usb_->Device_Add(old);
    }

    EmulatedDevice* unit_bus2_ = nullptr;
    EmulatedDevice* unit_port3_ = nullptr;
    EmulatedDevice* composite_ = nullptr;
    EmulatedDevice* hub_ = nullptr;
    EmulatedDevice* plain_ = nullptr;
    EmulatedDevice* other_class_ = nullptr;
    EmulatedDevice* old_ = nullptr;
};

TEST_F(MixedBus, UnitsAreListedInBusOrderUnderTheirSysfsNames) {
    const std::vector<platform::InterfaceName> expected = {U16("1-1.2:1.1"), U16("1-3:1.0"),
                                                           U16("2-1:1.0")};
    EXPECT_EQ(Names_Enumerated(), expected);
    EXPECT_EQ(Names_Enumerated(), expected);
    // The limit cuts the list at the front.
    ASSERT_EQ(platform::Interfaces_Enumerate(1).size(), 1u);
    EXPECT_EQ(platform::Interfaces_Enumerate(1)[0].name, expected[0]);
}

TEST_F(MixedBus, UnitsOpenByIdAndOtherDevicesAreNeverTouched) {
    EXPECT_EQ(Korvex_Device_Open(3), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Device_Open(7), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Device_Open(5), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Device_Open(9), KORVEX_STATUS_NOT_FOUND);
    std::uint8_t value = 0;
    models_[0]->Pio_Input_Set(0x55);  // ID 5, on bus 2
    models_[1]->Pio_Input_Set(0x33);  // ID 3
    models_[2]->Pio_Input_Set(0x77);  // ID 7, behind the hub
    EXPECT_EQ(Korvex_Pio_Read(5, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(value, 0x55);
    EXPECT_EQ(Korvex_Pio_Read(3, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(value, 0x33);
    EXPECT_EQ(Korvex_Pio_Read(7, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(value, 0x77);
    for (std::uint16_t id : {3, 5, 7}) Korvex_Device_Close(id);
    // A name opens nothing but a unit interface.
    EXPECT_EQ(platform::Interface_Open(U16("1-5:1.0")), nullptr);
    EXPECT_EQ(platform::Interface_Open(U16("1-1.2:1.0")), nullptr);

    // Each unit was claimed for its probes and its open, and released as
    // often.
    for (EmulatedDevice* unit : {unit_bus2_, unit_port3_, composite_}) {
        const DeviceLog log = unit->Log();
        EXPECT_GE(log.Count(UsbEvent::CLAIM), 2);
        EXPECT_EQ(log.Count(UsbEvent::CLAIM), log.Count(UsbEvent::RELEASE));
    }
    // The others got nothing but the standard BOS request, and the vendor
    // request only where the BOS names it; each was asked once, though the
    // opens enumerated many times.
    const std::vector<ControlRequest> bos_only = {BOS_REQUEST, BOS_REQUEST};
    const std::vector<ControlRequest> bos_and_set = {BOS_REQUEST, BOS_REQUEST, SET_REQUEST};
    EXPECT_EQ(plain_->Log().controls, bos_only);
    EXPECT_EQ(other_class_->Log().controls, bos_and_set);
    EXPECT_EQ(composite_->Log().controls, bos_and_set);
    EXPECT_TRUE(old_->Log().controls.empty());
    EXPECT_TRUE(hub_->Log().controls.empty());
    for (EmulatedDevice* other : {plain_, other_class_, old_, hub_})
        EXPECT_TRUE(other->Log().events.empty()) << other->Spec().port;
}

TEST_F(LinuxBackend, CalibrationDigitalPortsAndSingleConversions) {
    sim::UnitModel& first = Model_Add(2);
    sim::UnitModel& second = Model_Add(4);
    // Two units with different calibration blocks: each conversion must use
    // the block its own unit sent over the pipe.
    std::array<std::uint8_t, 128> block = first.Calibration_Get();
    block[14] = 0x00;  // cal_zero[0] = 0x3F00
    block[15] = 0x3F;
    block[16] = 0x00;  // cal_span[0] = 0x3000
    block[17] = 0x30;
    second.Calibration_Set(block.data(), block.size());
    Unit_Add("1-1", 2, first);
    Unit_Add("1-2", 3, second);
    ASSERT_EQ(Korvex_Device_Open(2), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(4), KORVEX_STATUS_OK);

    EXPECT_EQ(Korvex_Pio_Write(2, 3), KORVEX_STATUS_OK);
    EXPECT_EQ(Korvex_Pio_Write(4, 1), KORVEX_STATUS_OK);
    EXPECT_EQ(first.Pio_Output_Get(), 3);
    EXPECT_EQ(second.Pio_Output_Get(), 1);
    first.Pio_Input_Set(0xA5);
    std::uint8_t input = 0;
    EXPECT_EQ(Korvex_Pio_Read(2, &input), KORVEX_STATUS_OK);
    EXPECT_EQ(input, 0xA5);

    for (const std::uint16_t raw : {0x0000, 0x1234, 0x3F00, 0x5555, 0x7FFF}) {
        sim::SignalSpec fixed;
        fixed.raw_fixed = true;
        fixed.raw_word = raw;
        first.Signal_Set(9, fixed);
        second.Signal_Set(9, fixed);
        for (sim::UnitModel* model : {&first, &second}) {
            const std::int16_t id = model == &first ? 2 : 4;
            const RangeCoefficients c = Coefficients_Derive(model->Calibration_Get().data());
            std::int16_t code = -1;
            ASSERT_EQ(Korvex_Single_Sample(id, 9, 0, &code), KORVEX_STATUS_OK);
            EXPECT_EQ(code, Code_From_Raw(c.offset[0], c.gain[0], raw))
                << "unit " << id << " raw " << raw;
        }
    }
}

TEST_F(LinuxBackend, TriggeredAcquisitionIsFetchedToTheEnd) {
    sim::UnitModel& model = Model_Add(6);
    model.Counter_Set(true);
    model.Trigger_Pulse(300, 5);
    Unit_Add("3-2", 9, model);
    ASSERT_EQ(Korvex_Device_Open(6), KORVEX_STATUS_OK);

    SamplingSettings settings{};
    settings.channel_count = 2;
    settings.channel[0] = 0;
    settings.channel[1] = 11;
    settings.trigger_mode = TRIGGER_EXTERNAL;
    settings.clock_source = CLOCK_INTERNAL;
    settings.interval_us = 1000;
    settings.pretrigger_count = 100;
    settings.sample_count = 1000;
    ASSERT_EQ(Korvex_Sample_Start(6, &settings), KORVEX_STATUS_OK);
    // The run ends by itself once the rings hold sample_count scans.
    ASSERT_TRUE(Wait_For([] { return Status_Of(6).state == SAMPLING_STOPPED; }, 20s));
    EXPECT_EQ(Status_Of(6).count, 1000);
    EXPECT_EQ(Status_Of(6).overflow, 0);

    std::vector<std::int16_t> codes[2];
    while (true) {
        std::int32_t count = 300;
        std::vector<std::int16_t> block(2 * 300, -1);
        ASSERT_EQ(Korvex_Memory_Read(6, block.data(), &count), KORVEX_STATUS_OK);
        if (count == 0) break;
        for (int k = 0; k < 2; ++k)
            codes[k].insert(codes[k].end(), block.begin() + k * 300,
                            block.begin() + k * 300 + count);
    }
    ASSERT_EQ(codes[0].size(), 1000u);
    // The counter signal makes word w = scan * 2 + position convert to w:
    // the first scan kept is the trigger scan less the pretrigger scans, and
    // no scan is missing or repeated up to the end.
    for (std::size_t i = 0; i < codes[0].size(); ++i) {
        const int scan = 200 + static_cast<int>(i);
        ASSERT_EQ(codes[0][i], (scan * 2) % 4096) << "scan " << i;
        ASSERT_EQ(codes[1][i], (scan * 2 + 1) % 4096) << "scan " << i;
    }
    EXPECT_EQ(Korvex_Sampling_Stop(6), KORVEX_STATUS_OK);
    EXPECT_FALSE(model.Sampling());
}

TEST_F(LinuxBackend, StalledInPipeIsClearedByTheProbeAndAfterAFailedRead) {
    sim::UnitModel& model = Model_Add(1);
    EmulatedDevice& unit = Unit_Add("1-2", 5, model);
    unit.In_Stall_Set(true);
    ASSERT_EQ(Korvex_Device_Open(1), KORVEX_STATUS_OK);
    DeviceLog log = unit.Log();
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events[0], UsbEvent::CLAIM);
    EXPECT_EQ(log.events[1], UsbEvent::IN_CLEAR_HALT);  // before any transfer

    // A stall of an open unit's pipe fails one exchange, which clears it.
    unit.In_Stall_Set(true);
    model.Pio_Input_Set(0x42);
    std::uint8_t value = 0;
    const int cleared = unit.Log().Count(UsbEvent::IN_CLEAR_HALT);
    EXPECT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(unit.Log().Count(UsbEvent::IN_CLEAR_HALT), cleared + 1);
    EXPECT_EQ(Korvex_Pio_Read(1, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(value, 0x42);
}

TEST_F(LinuxBackend, UnplugDuringAcquisitionEndsItAndTheCloseWorks) {
    sim::UnitModel& model = Model_Add(8);
    EmulatedDevice& unit = Unit_Add("2-4", 3, model);
    ASSERT_EQ(Korvex_Device_Open(8), KORVEX_STATUS_OK);
    SamplingSettings settings{};
    settings.channel_count = 1;
    settings.trigger_mode = TRIGGER_SOFTWARE;  // never fired: the run waits
    settings.clock_source = CLOCK_INTERNAL;
    settings.interval_us = 1000;
    settings.sample_count = 500;
    ASSERT_EQ(Korvex_Sample_Start(8, &settings), KORVEX_STATUS_OK);
    ASSERT_TRUE(Wait_For([&] { return model.Requests(CMD_FIFO_READ) >= 3; }, 10s));
    EXPECT_EQ(Status_Of(8).state, SAMPLING_WAITING);

    usb_->Device_Unplug(unit);
    EXPECT_TRUE(Wait_For([] { return Status_Of(8).state == SAMPLING_STOPPED; }, 5s));
    const DeviceLog before_close = unit.Log();
    Korvex_Device_Close(8);
    // The close sent nothing to the unit and left the slot free; the unit
    // is no longer there to be found.
    const DeviceLog after_close = unit.Log();
    EXPECT_EQ(after_close.Count(UsbEvent::BULK_OUT), before_close.Count(UsbEvent::BULK_OUT));
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(8, &value), KORVEX_STATUS_NOT_OPEN);
    EXPECT_EQ(Korvex_Device_Open(8), KORVEX_STATUS_NOT_FOUND);
}

// A reply that comes after its read gave up stays queued in the unit: the
// reset after the failed exchange drains it, so the next exchange gets its
// own reply and not that one.
TEST_F(LinuxBackend, ALateReplyIsNotTakenByTheNextExchange) {
    sim::UnitModel& model = Model_Add(0);
    EmulatedDevice& unit = Unit_Add("1-7", 8, model);
    ASSERT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_OK);
    model.Pio_Input_Set(0x81);
    unit.In_Delay_Set(1500ms, 1);  // later than the transfer's bound
    std::uint8_t value = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_TRANSFER_FAILED);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(model.Replies_Queued(), 0u);
    const DeviceLog log = unit.Log();
    const auto cleared = std::find(log.events.rbegin(), log.events.rend(), UsbEvent::IN_CLEAR_HALT);
    ASSERT_NE(cleared, log.events.rend());
    EXPECT_GE(std::count(log.events.rbegin(), cleared, UsbEvent::BULK_IN), 2);  // the drain

    model.Pio_Input_Set(0x42);
    EXPECT_EQ(Korvex_Pio_Read(0, &value), KORVEX_STATUS_OK);
    EXPECT_EQ(value, 0x42);
    std::int16_t code = -1;
    EXPECT_EQ(Korvex_Single_Sample(0, 3, 0, &code), KORVEX_STATUS_OK);
    EXPECT_NEAR(code, 2048, 2);  // channel 3 reads 0 V
}

TEST_F(LinuxBackend, AClaimedInterfaceIsRefusedToASecondOpen) {
    sim::UnitModel& model = Model_Add(4);
    EmulatedDevice& unit = Unit_Add("2-2", 5, model);
    const std::vector<platform::InterfaceEntry> entries = platform::Interfaces_Enumerate(20);
    ASSERT_EQ(entries.size(), 1u);
    std::unique_ptr<platform::UsbInterface> first = platform::Interface_Open(entries[0].name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform::Interface_Open(entries[0].name), nullptr);
    EXPECT_EQ(unit.Log().Count(UsbEvent::CLAIM_REFUSED), 1);
    first.reset();
    EXPECT_NE(platform::Interface_Open(entries[0].name), nullptr);
}

TEST_F(LinuxBackend, TransfersReportWhatTheyMovedAndHowTheyEnded) {
    using platform::TransferStatus;
    sim::UnitModel& model = Model_Add(12);
    EmulatedDevice& unit = Unit_Add("1-3", 4, model);
    const std::vector<platform::InterfaceEntry> entries = platform::Interfaces_Enumerate(20);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(platform::Interface_Open(U16("1-3:1.1")), nullptr);  // no such interface
    std::unique_ptr<platform::UsbInterface> usb = platform::Interface_Open(entries[0].name);
    ASSERT_NE(usb, nullptr);

    const std::uint8_t identify[2] = {0xF0, 0x00};
    std::array<std::uint8_t, 64> reply;
    reply.fill(0xEE);
    platform::TransferResult r = usb->Bulk_Write(identify, 2, 500);
    EXPECT_EQ(r.status, TransferStatus::OK);
    EXPECT_EQ(r.moved, 2u);
    // A short reply completes; the bytes it did not reach stay as they were.
    r = usb->Bulk_Read(reply.data(), reply.size(), 500);
    EXPECT_EQ(r.status, TransferStatus::OK);
    EXPECT_EQ(r.moved, 2u);
    EXPECT_EQ(reply[0], 12);
    EXPECT_EQ(reply[2], 0xEE);
    EXPECT_EQ(reply[63], 0xEE);
    // Nothing to answer: the read runs into its timeout.
    r = usb->Bulk_Read(reply.data(), reply.size(), 100);
    EXPECT_EQ(r.status, TransferStatus::TIMED_OUT);
    EXPECT_EQ(r.moved, 0u);
    // Surplus bytes: a read of less than a packet that the reply overruns
    // fails as an overflow; the reset throws the rest away.
    ASSERT_TRUE(usb->Bulk_Write(identify, 2, 500).ok());
    r = usb->Bulk_Read(reply.data(), 1, 500);
    EXPECT_EQ(r.status, TransferStatus::FAILED);
    EXPECT_EQ(r.moved, 1u);
    EXPECT_TRUE(usb->In_Pipe_Reset().ok());
    // A read of whole packets completes and leaves the rest for the next one.
    const std::uint8_t start[23] = {0x80, 1, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_TRUE(usb->Bulk_Write(start, sizeof start, 500).ok());
    ASSERT_TRUE(usb->Bulk_Read(reply.data(), 1, 500).ok());
    model.Clock_Tick(600);
    const std::uint8_t fifo_read[4] = {0xA0, 0x00, 0x02, 0x58};  // 600 words
    ASSERT_TRUE(usb->Bulk_Write(fifo_read, 4, 500).ok());
    std::vector<std::uint8_t> words(2048);
    r = usb->Bulk_Read(words.data(), 512, 500);
    EXPECT_EQ(r.status, TransferStatus::OK);
    EXPECT_EQ(r.moved, 512u);
    r = usb->Bulk_Read(words.data(), words.size(), 500);
    EXPECT_EQ(r.status, TransferStatus::OK);
    EXPECT_EQ(r.moved, 1200u - 512u);
    // A stalled pipe fails reads until it is reset.
    unit.In_Stall_Set(true);
    EXPECT_TRUE(usb->Bulk_Write(identify, 2, 500).ok());
    EXPECT_EQ(usb->Bulk_Read(reply.data(), 2, 500).status, TransferStatus::FAILED);
    EXPECT_TRUE(usb->In_Pipe_Reset().ok());
    EXPECT_TRUE(usb->Bulk_Write(identify, 2, 500).ok());
    EXPECT_TRUE(usb->Bulk_Read(reply.data(), 2, 500).ok());
    // Unplugged: every transfer reports the device gone, the release works,
    // and the unit is no longer listed.
    usb_->Device_Unplug(unit);
    EXPECT_EQ(usb->Bulk_Write(identify, 2, 500).status, TransferStatus::GONE);
    EXPECT_EQ(usb->Bulk_Read(reply.data(), 2, 500).status, TransferStatus::GONE);
    EXPECT_EQ(usb->In_Pipe_Reset().status, TransferStatus::GONE);
    usb.reset();
    EXPECT_TRUE(platform::Interfaces_Enumerate(20).empty());
}

TEST_F(LinuxBackend, BoundKernelDriverIsDetachedForTheClaimAndAttachedAgain) {
    sim::UnitModel& with_driver = Model_Add(10);
    sim::UnitModel& without = Model_Add(11);
    EmulatedDevice& bound = Unit_Add("1-1", 2, with_driver, true);
    EmulatedDevice& free_unit = Unit_Add("1-2", 3, without, false);
    ASSERT_EQ(Korvex_Device_Open(10), KORVEX_STATUS_OK);
    ASSERT_EQ(Korvex_Device_Open(11), KORVEX_STATUS_OK);
    EXPECT_FALSE(bound.Driver_Bound(0));  // while the library holds it
    Korvex_Device_Close(10);
    Korvex_Device_Close(11);
    EXPECT_TRUE(bound.Driver_Bound(0));
    const DeviceLog log = bound.Log();
    EXPECT_GE(log.Count(UsbEvent::DRIVER_DETACH), 1);
    EXPECT_EQ(log.Count(UsbEvent::DRIVER_DETACH), log.Count(UsbEvent::DRIVER_ATTACH));
    EXPECT_EQ(log.Count(UsbEvent::DRIVER_DETACH), log.Count(UsbEvent::CLAIM));
    EXPECT_EQ(free_unit.Log().Count(UsbEvent::DRIVER_DETACH), 0);
    EXPECT_EQ(free_unit.Log().Count(UsbEvent::DRIVER_ATTACH), 0);
}

}  // namespace
}  // namespace korvex::test
