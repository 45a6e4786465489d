/* SPDX-License-Identifier: MIT */
// Small helpers for talking to a UnitModel byte by byte in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "simulator/unit_model.h"

namespace korvex::sim::testing {

using Bytes = std::vector<std::uint8_t>;

// Sends one request; returns the reply (nullopt when the unit sends none).
inline std::optional<Bytes> Ask(UnitModel& unit, const Bytes& request,
                                std::size_t capacity = 1 << 20) {
    unit.Request_Receive(request.data(), request.size());
    Bytes reply(capacity);
    const UnitModel::Reply r = unit.Reply_Read(reply.data(), capacity);
    if (!r.pending) return std::nullopt;
    reply.resize(r.length);
    return reply;
}

// The channel code of an input channel in a range, built here from its
// definition rather than taken from the library.
inline std::uint8_t Code_Of(int channel, int range) {
    return static_cast<std::uint8_t>(((channel & 7) << 5) | (channel < 8 ? 0x08 : 0x10) |
                                     (range % 7));
}

// A start request for positions {channel, range}.
inline Bytes Start_Request(std::initializer_list<std::pair<int, int>> positions, bool external,
                           std::uint32_t interval_us = 1000) {
    Bytes r(23, 0);
    r[0] = 0x80;
    r[1] = static_cast<std::uint8_t>(positions.size());
    int k = 0;
    for (const auto& [channel, range] : positions) r[2 + k++] = Code_Of(channel, range);
    r[18] = external ? 1 : 0;
    const std::uint32_t v = interval_us - 1;
    r[19] = static_cast<std::uint8_t>(v >> 16);
    r[20] = static_cast<std::uint8_t>(v >> 8);
    r[21] = static_cast<std::uint8_t>(v);
    return r;
}

struct FifoStatus {
    bool overflow;
    std::uint32_t backlog;
};

inline FifoStatus Fifo_Status(UnitModel& unit) {
    const auto reply = Ask(unit, {0x60});
    if (!reply || reply->size() != 4) return {false, 0xFFFFFFFF};
    return {((*reply)[0] & 0x10) != 0,
            (((*reply)[1] & 3u) << 16) | ((*reply)[2] << 8) | (*reply)[3]};
}

inline Bytes Fifo_Read_Request(std::uint32_t words) {
    return {0xA0, static_cast<std::uint8_t>((words >> 16) & 3),
            static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words)};
}

// Reads `words` words (or what waits, if fewer), high byte first.
inline std::vector<std::uint16_t> Fifo_Read(UnitModel& unit, std::uint32_t words) {
    const auto reply = Ask(unit, Fifo_Read_Request(words));
    std::vector<std::uint16_t> out;
    if (!reply) return out;
    for (std::size_t i = 0; i + 1 < reply->size(); i += 2)
        out.push_back(static_cast<std::uint16_t>(((*reply)[i] << 8) | (*reply)[i + 1]));
    return out;
}

inline std::uint16_t Single_Convert(UnitModel& unit, int channel, int range) {
    const auto reply = Ask(unit, {0x70, Code_Of(channel, range)});
    if (!reply || reply->size() != 2) return 0xDEAD;
    return static_cast<std::uint16_t>(((*reply)[0] << 8) | (*reply)[1]);
}

}  // namespace korvex::sim::testing
