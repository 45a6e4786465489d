/* SPDX-License-Identifier: MIT */
// A fixture for tests of the in-process backend through the platform seam:
// every test starts from the default setup with the bus timing off.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korvex_sim.h"
#include "platform/platform.h"

namespace korvex::sim::testing {

using platform::TransferResult;
using platform::TransferStatus;
using platform::UsbInterface;

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        KorvexSim_Reset();
        KorvexSim_Bus_Timing_Set(0, 0);
    }
    void TearDown() override { KorvexSim_Reset(); }
};

inline platform::InterfaceName Name(const std::string& ascii) {
    return platform::InterfaceName(ascii.begin(), ascii.end());
}

inline std::unique_ptr<UsbInterface> Open(int handle) {
    return platform::Interface_Open(Name("sim:" + std::to_string(handle)));
}

// One request and its reply on `usb`, with the results of both transfers.
struct Exchanged {
    TransferResult write;
    TransferResult read;
    std::vector<std::uint8_t> reply;  // the bytes moved
};

inline Exchanged Exchange(UsbInterface& usb, std::vector<std::uint8_t> request,
                          std::size_t reply_length, std::uint32_t timeout_ms = 1000) {
    Exchanged e;
    e.write = usb.Bulk_Write(request.data(), request.size(), timeout_ms);
    if (!e.write.ok()) return e;
    e.reply.assign(reply_length, 0xEE);
    e.read = usb.Bulk_Read(e.reply.data(), reply_length, timeout_ms);
    e.reply.resize(std::min(e.read.moved, reply_length));
    return e;
}

}  // namespace korvex::sim::testing
