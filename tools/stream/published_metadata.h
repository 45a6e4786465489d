/* SPDX-License-Identifier: MIT */
// A unit's published metadata as the record and the columns of a file that
// records its stream.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "recording_metadata.h"
#include "sample_writer.h"

namespace korvex::tool {

// The published metadata as a recording's record: every key the publisher
// sent, the ones only the end knows filled in by the recorder. False with
// the reason in `error` for metadata that does not match the stream's
// `positions` or does not read.
bool Published_Metadata_Read(const nlohmann::ordered_json& object, int positions,
                             recording::RecordingMetadata* m, std::string* error);

// The file's layout: codes as the stream carries them, or with `volts`
// values through the ranges the metadata gives (every position needs one);
// nothing with the reason in `error` when a range is missing.
std::optional<RecordingLayout> Published_Layout_Make(recording::RecordingMetadata* m, bool volts,
                                                     std::string* error);

}  // namespace korvex::tool
