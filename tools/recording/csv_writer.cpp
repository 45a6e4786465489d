// SPDX-License-Identifier: MIT
// The CSV writer: "# key: value" metadata lines, a header row, one row per
// scan, then the keys known only at the end.
#include <cstdio>
#include <memory>
#include <string>

#include "sample_writers.h"

namespace korvex::tool {
namespace {

using recording::Double_Text;
using recording::Json_Text;
using recording::MetadataField;

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string Csv_Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

class CsvWriter final : public SampleWriter {
public:
    CsvWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata) {}

    bool Begin() override {
        std::string text;
        if (layout_.header_comments) {
            // Keys known only at the end stand here as null and get their
            // values after the last row: a reader takes a key's last line.
            for (const MetadataField& field : Fields()) {
                const bool final = recording::Metadata_Key_Is_Final(field.key);
                text += "# " + field.key + ": " + (final ? "null" : Json_Text(field.value)) + "\n";
            }
        }
        text += layout_.time_column ? "scan,time_s,trigger" : "scan,trigger";
        for (const auto& name : layout_.column_names) text += "," + Csv_Field(name);
        text += "\n";
        std::fputs(text.c_str(), output_->Stream());
        return Stream_Ok() && Flush_Now();
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        std::string text;
        text.reserve(static_cast<std::size_t>(delivered) *
                     (positions_ * (layout_.volts ? 14 : 6) + 24));
        for (int32_t s = 0; s < delivered; ++s) {
            const int64_t index = scans_written_ + s;
            text += std::to_string(index);
            if (layout_.time_column) {
                text += ',';
                // Whole microseconds first, so the text is the exact decimal.
                const std::optional<int64_t> zero =
                    trigger_index_ >= 0 ? std::optional<int64_t>(trigger_index_) : time_origin_;
                text += !zero
                            ? std::string("nan")
                            : Double_Text(
                                  static_cast<double>((index - *zero) * layout_.interval_us) / 1e6);
            }
            text += index == trigger_index_ ? ",1" : ",0";
            for (int k = 0; k < positions_; ++k) {
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                text += ',';
                text += layout_.volts ? Double_Text(Volts(k, code)) : std::to_string(code);
            }
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), output_->Stream());
        return Rows_Written(delivered);
    }

    bool End() override {
        if (layout_.header_comments) {
            std::string text;
            for (const MetadataField& field : Fields()) {
                if (recording::Metadata_Key_Is_Final(field.key)) {
                    text += "# " + field.key + ": " + Json_Text(field.value) + "\n";
                }
            }
            std::fputs(text.c_str(), output_->Stream());
        }
        return Stream_Ok();
    }
};

}  // namespace

std::unique_ptr<SampleWriter> Csv_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata) {
    return std::make_unique<CsvWriter>(output, layout, metadata);
}

}  // namespace korvex::tool
