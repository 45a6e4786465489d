/* SPDX-License-Identifier: MIT */
// Fixture for the backend's tests against the Win32 doubles: every test
// starts with nothing present and ends with every unit closed, every set,
// file and WinUSB handle released, and no call that broke the calling
// contract of the real functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/windows/doubles/win32_doubles.h"

namespace korvex::testing {

namespace doubles = korvex::win32_doubles;

class DoublesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in one unit per ID byte, in this member order; returns their handles.
    std::vector<int> Units_Add(std::initializer_list<std::uint8_t> ids);
};

// A device path of exactly `length` characters, distinct per `tag`.
std::u16string Path_Of_Length(std::size_t length, char tag);

}  // namespace korvex::testing
