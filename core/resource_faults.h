/* SPDX-License-Identifier: MIT */
// Fault countdown for the library's own resources (the acquisition buffers
// and the worker thread), so that tests can make the k-th of them fail and
// watch every undo path. Off unless a test arms it; never exported.
#pragma once

#include <cstddef>

namespace korvex {

// Counts down on every acquisition allocation and thread creation; the one
// that brings the count to zero fails. 0 disarms.
void Resource_Fault_Arm(int countdown);

// True when the resource about to be acquired must fail.
bool Resource_Fault_Hit();

// Allocations of the acquisition: null on failure (or an armed fault).
void* Acquisition_Allocate(std::size_t bytes) noexcept;
void Acquisition_Free(void* memory) noexcept;

}  // namespace korvex
