/* SPDX-License-Identifier: MIT */
// acquire -u 0,1,2: several units as one acquisition into one file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acquire_options.h"
#include "korvex_api.h"
#include "value_options.h"

namespace korvex::tool {

// Runs the members `units` as one acquisition written to one file, its
// positions those of unit `units[0]`, then of `units[1]`, ... (named
// "u<ID>.ch<C>"). `started` is called once every member has started (the
// simulated line's clock starts there). Refuses the units' own clocks and
// every trigger but the external one: they would not line the rows up.
int Group_Acquire_Run(const KorvexApi& api, bool simulated, const ValueOptions& values,
                      const AcquireOptions& options, const std::vector<long long>& units,
                      const std::function<void()>& started);

}  // namespace korvex::tool
