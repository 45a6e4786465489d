/* SPDX-License-Identifier: MIT */
// The one file of several units: its record and layout from each member's,
// as acquire -u 0,1,2 and record --group write them.
#pragma once

#include <vector>

#include "recording_metadata.h"
#include "sample_writer.h"

namespace korvex::tool {

struct GroupMember {
    long long id = 0;
    recording::RecordingMetadata metadata;  // the member's own record
    RecordingLayout layout;                 // the member's own columns
    bool table = false;                     // its positions have a range table
};

// "u3.ch4": a member's position in the file.
std::string Group_Position_Name(long long unit, int channel);

// One record and one layout for the file: the first member's keys, every
// member's positions in order (columns "u<ID>.<name>"), the "units" key
// naming each member, its calibration and its ranges; volts only where
// every member has them.
void Group_Recording_Make(const std::vector<GroupMember>& members, SampleFormat format,
                          recording::RecordingMetadata* metadata, RecordingLayout* layout);

}  // namespace korvex::tool
