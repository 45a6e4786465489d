/* SPDX-License-Identifier: MIT */
// The fault hook of the library's own resources (the acquisition buffers
// and the worker thread): each asks it before it is acquired, so that tests
// can make the k-th of them fail and watch every undo path. Never exported.
//
// The hook is defined by exactly one of the libraries of core/fault_hooks,
// chosen at link time by the backend: korvex_resource_faults_off in the
// libraries for real units (it never hits), korvex_resource_fault_countdown
// in the simulated library and the tests (armed through
// core/fault_hooks/resource_fault_countdown.h).
#pragma once

#include <cstddef>

namespace korvex {

// True when the resource about to be acquired must fail.
bool Resource_Fault_Hit();

// Allocations of the acquisition: null on failure (or a hit of the hook).
void* Acquisition_Allocate(std::size_t bytes) noexcept;
void Acquisition_Free(void* memory) noexcept;

}  // namespace korvex
