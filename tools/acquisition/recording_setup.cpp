// SPDX-License-Identifier: MIT
#include "recording_setup.h"

#include <string>

#include "trigger_modes.h"
#include "version_text.h"

namespace korvex::tool {

// Turns a request and the chosen range table into two descriptions of one recording: the metadata
// kept with it and the layout its writer follows. Both functions walk request.positions in order
// and ask RangeChoice::Span about each range, so metadata entry k, column name k and list position
// k belong together. Neither needs the other to run first, but they agree only when given the same
// request and choice.
recording::RecordingMetadata Recording_Metadata_Make(const AcquisitionRequest& request,
                                                     const RangeChoice& choice,
                                                     SampleFormat format) {
    recording::RecordingMetadata m;
    m.writer = std::string("korvex ") + Tool_Version();
    for (const ListPosition& p : request.positions) {
        recording::PositionMetadata position;
        position.channel = static_cast<int>(p.channel);
        position.range = static_cast<int>(p.range);
        if (const ranges::RangeSpan* span = choice.Span(p.range)) {
            position.range_name = span->name;
            position.volts_at_code_0 = span->volts_at_code_0;
            position.volts_at_code_4095 = span->volts_at_code_4095;
        }
        m.positions.push_back(position);
    }
    m.range_table = choice.source;
    // HDF5 holds volts beside the codes whenever it can; the other formats
    // hold one or the other.
    if (format == SampleFormat::Hdf5) m.values = choice.table ? "codes+volts" : "codes";
    else m.values = choice.volts ? "volts" : "codes";
    m.external_clock = request.clock_source == CLOCK_EXTERNAL;
    m.interval_us = request.interval_us;
    m.trigger_mode = Trigger_Mode_Name(request.trigger_mode);
    if (Trigger_Mode_Takes_Level(request.trigger_mode)) {
        m.trigger_level_code = request.trigger_level;
        m.trigger_position = request.trigger_channel;
        const auto& positions = request.positions;
        // trigger_channel is an index into the list, not an input channel: with positions on
        // channels 4 and 7, a value of 1 takes the range of channel 7. An index outside the list,
        // or a range without a span, leaves out the level in volts; the code is recorded all the
        // same.
        if (request.trigger_channel >= 0 &&
            request.trigger_channel < static_cast<long long>(positions.size())) {
            const long long range =
                positions[static_cast<std::size_t>(request.trigger_channel)].range;
            if (const ranges::RangeSpan* span = choice.Span(range)) {
                m.trigger_level_volts =
                    ranges::Code_Volts(*span, static_cast<int>(request.trigger_level));
            }
        }
    }
    m.pretrigger_count = request.pretrigger_count;
    return m;
}

RecordingLayout Recording_Layout_Make(const AcquisitionRequest& request, const RangeChoice& choice,
                                      bool header_comments) {
    RecordingLayout layout;
    for (const ListPosition& p : request.positions) {
        const ranges::RangeSpan* span = choice.Span(p.range);
        layout.column_names.push_back(Column_Name(static_cast<int>(p.channel),
                                                  static_cast<int>(p.range), span, choice.volts));
        // A position without a span leaves no placeholder, so spans[k] belongs to column k only if
        // none is missing. The size comparison below rests on this: two spans for three positions
        // keep layout.volts false.
        if (span != nullptr) layout.spans.push_back(*span);
    }
    // Volts only where every position has a range to convert with; a range
    // out of bounds never starts anyway.
    layout.volts = choice.volts && layout.spans.size() == request.positions.size();
    // The edges of an external clock need not be interval_us apart, so a row's time cannot be
    // worked out from its number.
    layout.time_column = request.clock_source != CLOCK_EXTERNAL;
    layout.interval_us = request.interval_us;
    layout.header_comments = header_comments;
    return layout;
}

}  // namespace korvex::tool
