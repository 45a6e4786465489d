/* SPDX-License-Identifier: MIT */
// Every export runs its body through Export_Guard: no exception crosses the
// C boundary. Nothing inside the library is expected to throw except an
// allocation, which answers STATUS_NO_MEMORY; anything else answers
// STATUS_TRANSFER_FAILED, the library's generic failure of an operation.
#pragma once

#include <new>

#include "core/status.h"

namespace korvex {

template <typename Body>
std::uint16_t Export_Guard(Body&& body) noexcept {
    try {
        return static_cast<std::uint16_t>(body());
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    } catch (...) {
        return STATUS_TRANSFER_FAILED;
    }
}

}  // namespace korvex
