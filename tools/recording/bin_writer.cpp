// SPDX-License-Identifier: MIT
// The bin writer: the values alone, interleaved, little-endian.
#include <cstdio>
#include <memory>

#include "row_bytes.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

class BinWriter final : public SampleWriter {
public:
    BinWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata), rows_(layout.volts) {
        sidecar_in_progress_ = output->Seekable();
    }

    bool Begin() override { return Flush_Now(); }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        rows_.Clear();
        rows_.Append(codes, block_length, delivered, positions_,
                     [this](int k, int16_t code) { return Volts(k, code); });
        std::fwrite(rows_.Bytes().data(), 1, rows_.Bytes().size(), output_->Stream());
        return Rows_Written(delivered);
    }

    bool End() override { return Stream_Ok(); }

private:
    RowBytes rows_;
};

}  // namespace

std::unique_ptr<SampleWriter> Bin_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata) {
    return std::make_unique<BinWriter>(output, layout, metadata);
}

}  // namespace korvex::tool
