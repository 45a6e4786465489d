// SPDX-License-Identifier: MIT
#include "group_recording.h"

#include <string>

namespace korvex::tool {
namespace {

// The "units" key: each member's identity, calibration and positions.
recording::JsonText Units_Json(const std::vector<GroupMember>& members) {
    using recording::Json_Text;
    using recording::MetadataValue;
    std::string text = "[";
    for (std::size_t m = 0; m < members.size(); ++m) {
        const recording::RecordingMetadata& md = members[m].metadata;
        std::vector<std::string> names;
        std::vector<int64_t> channels, ranges;
        std::vector<std::string> range_names;
        // The lists are filled in one pass, so entry k of names, channels and ranges describes the
        // same position. Range names are added only where present, so that list can come out
        // shorter.
        for (const auto& p : md.positions) {
            names.push_back(Group_Position_Name(members[m].id, p.channel));
            channels.push_back(p.channel);
            ranges.push_back(p.range);
            if (p.range_name) range_names.push_back(*p.range_name);
        }
        const MetadataValue null{};
        // An absent value is written as JSON null, so each unit's object has the same keys.
        const auto optional_text = [&](const std::optional<std::string>& v) {
            return v ? Json_Text(*v) : Json_Text(null);
        };
        text += m == 0 ? "{" : ", {";
        text += "\"unit_id\": " + Json_Text(int64_t{members[m].id});
        text += ", \"interface_name\": " + optional_text(md.interface_name);
        text += ", \"calibration_source\": " + optional_text(md.calibration_source);
        text +=
            ", \"calibration_offsets\": " +
            (md.calibration_offsets.empty() ? Json_Text(null) : Json_Text(md.calibration_offsets));
        text += ", \"calibration_gains\": " +
                (md.calibration_gains.empty() ? Json_Text(null) : Json_Text(md.calibration_gains));
        text += ", \"positions\": " + Json_Text(names);
        text += ", \"channels\": " + Json_Text(channels);
        text += ", \"ranges\": " + Json_Text(ranges);
        // With even one name missing, the entries would no longer line up with the positions, so
        // the whole list becomes null.
        text +=
            ", \"range_names\": " +
            (range_names.size() == md.positions.size() ? Json_Text(range_names) : Json_Text(null));
        text += "}";
    }
    return recording::JsonText{text + "]"};
}

}  // namespace

// Unit 2, channel 3 gives "u2.ch3", which keeps equal channel numbers on different units apart.
std::string Group_Position_Name(long long unit, int channel) {
    return "u" + std::to_string(unit) + ".ch" + std::to_string(channel);
}

// What is not rebuilt below is taken from the first member, so the list must not be empty: front()
// on an empty vector is undefined.
void Group_Recording_Make(const std::vector<GroupMember>& members, SampleFormat format,
                          recording::RecordingMetadata* metadata, RecordingLayout* layout) {
    *metadata = members.front().metadata;
    *layout = members.front().layout;
    // The copy already holds the first member's entries, and the loop adds them again; without
    // clearing they would appear twice.
    metadata->positions.clear();
    layout->column_names.clear();
    layout->spans.clear();
    bool volts = true, tables = true;
    for (const GroupMember& member : members) {
        // Positions, column names and spans are appended in member order, so a unit's entries stay
        // together and the three lists follow the same order.
        metadata->positions.insert(metadata->positions.end(), member.metadata.positions.begin(),
                                   member.metadata.positions.end());
        for (const std::string& name : member.layout.column_names)
            layout->column_names.push_back("u" + std::to_string(member.id) + "." + name);
        layout->spans.insert(layout->spans.end(), member.layout.spans.begin(),
                             member.layout.spans.end());
        // One member without volts, or without a table, settles the flag for the whole group.
        volts = volts && member.layout.volts;
        tables = tables && member.table;
    }
    layout->volts = volts;
    // Spans from only some of the members would not match the joined positions, so they are kept
    // for all or for none.
    if (!tables) layout->spans.clear();
    // For HDF5 the tables decide whether volts accompany the codes; for other formats the members'
    // volts flags choose one or the other.
    if (format == SampleFormat::Hdf5) metadata->values = tables ? "codes+volts" : "codes";
    else metadata->values = volts ? "volts" : "codes";
    // The joined positions no longer show where one unit ends, so this is built from the members
    // themselves.
    metadata->units = Units_Json(members);
}

}  // namespace korvex::tool
