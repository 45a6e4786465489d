/* SPDX-License-Identifier: MIT */
// From the acquisition options to the library's start: the request built
// from the command line (levels in volts through the range table), the scans
// a --duration run takes, and the start itself with its refusal explained.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "acquire_options.h"
#include "acquisition_settings.h"
#include "korvex_api.h"
#include "range_choice.h"
#include "settings_refusal.h"

namespace korvex::tool {

// The request for the library from the acquisition options, levels in volts
// through the range table chosen; or, after saying why, EXIT_USAGE for what
// is wrong with the command line itself, EXIT_REFUSED for a --rate that
// --exact-rate refuses. Notes a channel listed without a range.
int Request_Build(const AcquireOptions& options, const RangeChoice& choice,
                  AcquisitionRequest* request);

// --duration S: the scans the output holds, P + round(S * rate); nothing
// for a run without it.
std::optional<int64_t> Duration_Scans(const AcquireOptions& options,
                                      const AcquisitionRequest& request);

// What a start that did not happen says: "the acquisition did not start: "
// and `why`.
std::string Start_Refusal_Text(const std::string& why);

// The same for a start the library refused with `status`: its description,
// and for a refused record the field at fault.
std::string Start_Refusal_Text(const KorvexApi& api, uint16_t status,
                               const AcquisitionRequest& request, const SamplingSettings& settings);

// Starts the acquisition on an open unit. When the library refuses it, says
// why (Start_Refusal_Text) and returns the exit code.
int Acquisition_Start(const KorvexApi& api, int16_t unit, const AcquisitionRequest& request,
                      const SamplingSettings& settings);

}  // namespace korvex::tool
