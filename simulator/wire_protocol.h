/* SPDX-License-Identifier: MIT */
// The unit's side of the wire protocol (the command bytes are in
// core/command_bytes.h): the exact request length of each command, and the
// channel code as the unit decodes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/command_bytes.h"

namespace korvex::sim {

inline constexpr std::size_t SAMPLING_START_BYTES = 23;
inline constexpr unsigned MAX_LIST_POSITIONS = 16;
inline constexpr std::uint8_t FIFO_STATUS_OVERFLOW = 0x10;
// The backlog and the word count of a FIFO read carry 18 bits.
inline constexpr std::uint32_t FIFO_COUNT_MASK = 0x3FFFF;

// The length a request of this command must have; 0 for a byte that is no
// command. The unit ignores a request of any other length.
constexpr std::size_t Request_Length(std::uint8_t command) {
    switch (command) {
        case CMD_PIO_READ: return 1;
        case CMD_PIO_WRITE: return 2;
        case CMD_FIFO_STATUS: return 1;
        case CMD_SINGLE_CONVERT: return 2;
        case CMD_SAMPLING_START: return SAMPLING_START_BYTES;
        case CMD_SAMPLING_STOP: return 1;
        case CMD_FIFO_READ: return 4;
        case CMD_CAL_READ: return 1;
        case CMD_IDENTIFY: return 2;
        default: return 0;
    }
}

// One decoded channel code: bits 7..5 the channel's low three bits, bit 4
// set for channels 8..15, bits 2..0 the range setting. Bit 3 (channels 0..7)
// carries nothing the unit needs. A range setting of 7 does not exist; the
// unit takes it as 0.
struct ChannelSelect {
    unsigned channel;
    unsigned setting;
};

constexpr ChannelSelect Channel_Decode(std::uint8_t code) {
    const unsigned setting = code & 0x07u;
    return ChannelSelect{((code >> 5) & 0x07u) | ((code & 0x10u) ? 8u : 0u),
                         setting == 7 ? 0u : setting};
}

}  // namespace korvex::sim
