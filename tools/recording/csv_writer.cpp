// SPDX-License-Identifier: MIT
// The CSV writer: "# key: value" metadata lines, a header row, one row per
// scan, then the keys known only at the end.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sample_writers.h"

namespace korvex::tool {
namespace {

using recording::DOUBLE_TEXT_MOST;
using recording::Double_Text_Put;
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

class CsvWriter final : public BlockWriter {
public:
    CsvWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : BlockWriter(output, layout, metadata) {}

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

    bool Block_Write(const ScanBlock& block) override {
        const std::size_t row_most = INDEX_MOST + 1 + DOUBLE_TEXT_MOST + 2 +
                                     static_cast<std::size_t>(positions_) * (1 + DOUBLE_TEXT_MOST) +
                                     1;
        text_.resize(ROWS_AT_ONCE * row_most);
        if (layout_.volts) volts_.resize(static_cast<std::size_t>(positions_) * ROWS_AT_ONCE);
        for (int32_t first = 0; first < block.scans; first += ROWS_AT_ONCE) {
            const int32_t last = std::min(block.scans, first + ROWS_AT_ONCE);
            if (layout_.volts) Volts_Convert(block, first, last);
            char* at = text_.data();
            for (int32_t s = first; s < last; ++s) {
                at = layout_.volts ? Row_Put<true>(at, block, s, s - first)
                                   : Row_Put<false>(at, block, s, s - first);
            }
            std::fwrite(text_.data(), 1, static_cast<std::size_t>(at - text_.data()),
                        output_->Stream());
        }
        return Rows_Written(block.scans);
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

private:
    // The most characters of a scan's index.
    static constexpr std::size_t INDEX_MOST = 20;
    // Rows formatted before they are written: the buffer stays small
    // whatever the block.
    static constexpr int32_t ROWS_AT_ONCE = 1024;

    // The volts of scans `first` to `last` (not included) into volts_,
    // position by position, before any is formatted: the conversions'
    // divisions then overlap rather than wait between the formatting calls.
    void Volts_Convert(const ScanBlock& block, int32_t first, int32_t last) {
        for (int k = 0; k < positions_; ++k) {
            double* out = volts_.data() + static_cast<std::size_t>(k) * ROWS_AT_ONCE;
            for (int32_t s = first; s < last; ++s) out[s - first] = Volts(k, block.Code(s, k));
        }
    }

    // Writes scan `s` of `block` as a row at `at` (`row`: its place in the
    // rows Volts_Convert converted): every number formatted in place, as
    // Double_Text and std::to_string write it.
    template <bool VOLTS>
    char* Row_Put(char* at, const ScanBlock& block, int32_t s, int32_t row) const {
        const int64_t index = scans_written_ + s;
        at = std::to_chars(at, at + INDEX_MOST, index).ptr;
        if (layout_.time_column) {
            *at++ = ',';
            // The triggering scan is the time origin; a recording that does
            // not hold it (a late recorder) may be given its row instead.
            const std::optional<int64_t> zero =
                trigger_index_ >= 0 ? std::optional<int64_t>(trigger_index_) : time_origin_;
            if (!zero) {
                at = std::copy_n("nan", 3, at);
            } else {
                // Whole microseconds first, so the text is the exact decimal.
                const int64_t us = (index - *zero) * layout_.interval_us;
                at = Double_Text_Put(at, static_cast<double>(us) / 1e6);
            }
        }
        *at++ = ',';
        *at++ = index == trigger_index_ ? '1' : '0';
        for (int k = 0; k < positions_; ++k) {
            *at++ = ',';
            if constexpr (VOLTS) {
                at = Double_Text_Put(at, volts_[static_cast<std::size_t>(k) * ROWS_AT_ONCE +
                                                static_cast<std::size_t>(row)]);
            } else {
                at = std::to_chars(at, at + DOUBLE_TEXT_MOST, block.Code(s, k)).ptr;
            }
        }
        *at++ = '\n';
        return at;
    }

    std::vector<char> text_;     // ROWS_AT_ONCE rows at most, kept for the next block
    std::vector<double> volts_;  // their volts, ROWS_AT_ONCE for each position
};

}  // namespace

std::unique_ptr<SampleWriter> Csv_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata) {
    return std::make_unique<CsvWriter>(output, layout, metadata);
}

}  // namespace korvex::tool
