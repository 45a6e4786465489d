/* SPDX-License-Identifier: MIT */
// The resource fault hook (core/resource_faults.h) of the simulated library
// and the tests: a countdown that a test arms. Only what links
// korvex_resource_fault_countdown has it; the libraries for real units
// never do.
#pragma once

namespace korvex {

// Counts down on every acquisition allocation and thread creation; the one
// that brings the count to zero fails. 0 disarms.
void Resource_Fault_Arm(int countdown);

}  // namespace korvex
