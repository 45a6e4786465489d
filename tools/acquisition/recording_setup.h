/* SPDX-License-Identifier: MIT */
// What the recording of an acquisition says about itself and how its files
// are laid out, from the request and the range table that applies: shared
// by everything that records acquisitions.
#pragma once

#include "acquisition_settings.h"
#include "range_choice.h"
#include "recording_metadata.h"
#include "sample_writer.h"

namespace korvex::tool {

// Every key known before the start. The unit's identity (Unit_Identity_Fill),
// the start time and the keys known at the end are the recorder's to fill.
recording::RecordingMetadata Recording_Metadata_Make(const AcquisitionRequest& request,
                                                     const RangeChoice& choice,
                                                     SampleFormat format);

// Column names, ranges to convert with, the time column (internal clock)
// and whether the values are volts.
RecordingLayout Recording_Layout_Make(const AcquisitionRequest& request, const RangeChoice& choice,
                                      bool header_comments);

}  // namespace korvex::tool
