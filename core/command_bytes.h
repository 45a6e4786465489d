/* SPDX-License-Identifier: MIT */
// The command bytes of the unit's wire protocol: the first byte of every
// request. The library and the simulated unit both take them from here.
//
//   command              request / reply bytes
//   0x10 CMD_PIO_READ        1 / 1
//   0x20 CMD_PIO_WRITE       2 / 1
//   0x60 CMD_FIFO_STATUS     1 / 4
//   0x70 CMD_SINGLE_CONVERT  2 / 2
//   0x80 CMD_SAMPLING_START 23 / 1
//   0x90 CMD_SAMPLING_STOP   1 / 1
//   0xA0 CMD_FIFO_READ       4 / 2 x words
//   0xB0 CMD_CAL_READ        1 / 128
//   0xF0 CMD_IDENTIFY        2 / 2
#pragma once

#include <cstdint>

namespace korvex {

inline constexpr std::uint8_t CMD_PIO_READ = 0x10;
inline constexpr std::uint8_t CMD_PIO_WRITE = 0x20;
inline constexpr std::uint8_t CMD_FIFO_STATUS = 0x60;
inline constexpr std::uint8_t CMD_SINGLE_CONVERT = 0x70;
inline constexpr std::uint8_t CMD_SAMPLING_START = 0x80;
inline constexpr std::uint8_t CMD_SAMPLING_STOP = 0x90;
inline constexpr std::uint8_t CMD_FIFO_READ = 0xA0;
inline constexpr std::uint8_t CMD_CAL_READ = 0xB0;
inline constexpr std::uint8_t CMD_IDENTIFY = 0xF0;

}  // namespace korvex
