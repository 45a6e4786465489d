// SPDX-License-Identifier: MIT
// The resource fault hook (core/resource_faults.h) of the libraries for real
// units: no resource is ever made to fail.
#include "core/resource_faults.h"

namespace korvex {

bool Resource_Fault_Hit() { return false; }

}  // namespace korvex
