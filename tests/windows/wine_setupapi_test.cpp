// SPDX-License-Identifier: MIT
// korvex.dll and its backend over Wine's own SetupAPI, with the system's
// functions in the backend's table: Wine has no unit, so nothing is found,
// and nothing reaches WinUSB (whose Wine stubs would end the process).
#include <gtest/gtest.h>

#include "korvex.h"
#include "platform/platform.h"

namespace {

TEST(WineSetupApi, NoUnitIsPresent) {
    EXPECT_TRUE(korvex::platform::Interfaces_Enumerate(20).empty());
    EXPECT_EQ(Korvex_Device_Open(0), KORVEX_STATUS_NOT_FOUND);
    EXPECT_EQ(Korvex_Device_Open(15), KORVEX_STATUS_NOT_FOUND);
    EXPECT_EQ(Korvex_Device_Open(16), KORVEX_STATUS_BAD_ID);
    std::uint8_t in = 0;
    EXPECT_EQ(Korvex_Pio_Read(0, &in), KORVEX_STATUS_NOT_OPEN);
}

TEST(WineSetupApi, NoSuchDevicePathOpens) {
    EXPECT_EQ(korvex::platform::Interface_Open(u"\\\\?\\usb#vid_1c3d&pid_0a15#none#"
                                               u"{051e6ace-7131-4f55-ae16-e3797acfbf0d}"),
              nullptr);
}

}  // namespace
