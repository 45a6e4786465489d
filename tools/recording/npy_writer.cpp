// SPDX-License-Identifier: MIT
// The npy writer: a NumPy version 1.0 file of shape (scans, positions).
#include <cstdio>
#include <memory>
#include <string>

#include "npy_header.h"
#include "row_bytes.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

// The header (npy_header.h) has room for any shape, so that a file can be
// written as the scans come and its shape filled in at each flush and at
// the end. Where the output cannot seek (stdout) the scans wait in memory
// instead.
class NpyWriter final : public BlockWriter {
public:
    NpyWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : BlockWriter(output, layout, metadata), rows_(layout.volts) {
        sidecar_in_progress_ = output->Seekable();
    }

    bool Begin() override {
        if (output_->Seekable()) Header_Write();
        return Stream_Ok() && Flush_Now();
    }

    bool Block_Write(const ScanBlock& block) override {
        const auto volts_of = [this](int k, int16_t code) { return Volts(k, code); };
        if (output_->Seekable()) {
            const auto bytes = rows_.Of(block, positions_, volts_of);
            std::fwrite(bytes.data(), 1, bytes.size(), output_->Stream());
        } else {
            rows_.Append(block, positions_, volts_of);
        }
        return Rows_Written(block.scans);
    }

    bool End() override {
        if (output_->Seekable()) return Header_Patch() && Stream_Ok();
        Header_Write();
        std::fwrite(rows_.Bytes().data(), 1, rows_.Bytes().size(), output_->Stream());
        return Stream_Ok();
    }

private:
    // The rows first, then the shape that counts them: a reader of the file
    // as it is written never finds more rows in the header than in the file.
    bool Flush() override {
        if (output_->Seekable()) {
            std::fflush(output_->Stream());
            if (!Stream_Ok() || !Header_Patch()) return false;
        }
        return SampleWriter::Flush();
    }

    bool Header_Patch() {
        std::fseek(output_->Stream(), 0, SEEK_SET);
        Header_Write();
        std::fseek(output_->Stream(), 0, SEEK_END);
        return Stream_Ok();
    }

    void Header_Write() {
        const std::string header = Npy_Header(layout_.volts, scans_written_, positions_);
        std::fwrite(header.data(), 1, header.size(), output_->Stream());
    }

    RowBytes rows_;
};

}  // namespace

std::unique_ptr<SampleWriter> Npy_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                              const recording::RecordingMetadata* metadata) {
    return std::make_unique<NpyWriter>(output, layout, metadata);
}

}  // namespace korvex::tool
