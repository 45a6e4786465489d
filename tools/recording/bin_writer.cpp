// SPDX-License-Identifier: MIT
// The bin writer: the values alone, interleaved, little-endian.
#include <cstdio>
#include <memory>

#include "row_bytes.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

// Writes scans as bare values with nothing before or after them: RowBytes turns each block into
// the bytes of its rows, while the base, BlockWriter, counts the rows and reports the stream's
// state.
class BinWriter final : public BlockWriter {
public:
    BinWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : BlockWriter(output, layout, metadata), rows_(layout.volts) {
        sidecar_in_progress_ = output->Seekable();
    }

    bool Begin() override { return Flush_Now(); }

    bool Block_Write(const ScanBlock& block) override {
        // Volts comes from the base, so RowBytes gets it as a callback for position and code; its
        // constructor was told whether volts are wanted.
        const auto bytes =
            rows_.Of(block, positions_, [this](int k, int16_t code) { return Volts(k, code); });
        std::fwrite(bytes.data(), 1, bytes.size(), output_->Stream());
        return Rows_Written(block.scans);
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
