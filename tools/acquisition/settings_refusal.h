/* SPDX-License-Identifier: MIT */
// Why the library refused an acquisition's settings, in the user's words.
//
// The library's start answers a refused record with BAD_PARAMETER alone; its
// Korvex_Settings_Check, the same check, says which field is wrong and what
// it accepts ("interval_us is 5; accepted: 20 to 16777215 with the internal
// clock and 2 list positions (10 per position)"). That text stays the one
// judgement: the tool reads the field, the bounds and what they depend on
// from it, and says them again with the name the user set the field by and
// in the units it was given in ("--rate is 200000 Hz; accepted: 0.0596 Hz to
// 50000 Hz with the internal clock and 2 list positions (the library's
// interval_us)").
#pragma once

#include <string>

#include "acquisition_settings.h"
#include "field_names.h"
#include "korvex_api.h"

namespace korvex::tool {

// `library_text`, a text of Korvex_Settings_Check for a record built from
// `request`, said with `names`: the value as the request gave it (not as its
// field could hold it), a rate in Hz when a rate was given, a level in volts
// when it was given in volts, trigger modes by name, a list position as
// one; the library's field last, as "(the library's range[1])". A text it
// does not recognise is returned as it is.
std::string Settings_Refusal_Translate(const std::string& library_text, const FieldNames& names,
                                       const AcquisitionRequest& request);

// ": " and the translation, with the request's own names (request.names),
// of the library's check of `settings` (built from `request` by
// Settings_Record); the reason the check could not be asked for otherwise.
std::string Settings_Refusal_Explain(const KorvexApi& api, const AcquisitionRequest& request,
                                     const SamplingSettings& settings);

}  // namespace korvex::tool
