// SPDX-License-Identifier: MIT
// The npy writer: a NumPy version 1.0 file of shape (scans, positions).
#include <cstdio>
#include <memory>
#include <string>

#include "row_bytes.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

// Version 1.0 files; the header is padded to a fixed 128 bytes so that a file
// can be written as the scans come and its shape filled in at the end. Where
// the output cannot seek (stdout) the scans wait in memory instead.
class NpyWriter final : public SampleWriter {
public:
    NpyWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata), rows_(layout.volts) {}

    bool Begin() override {
        if (output_->Seekable()) Header_Write();
        return Stream_Ok();
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        if (output_->Seekable()) rows_.Clear();
        rows_.Append(codes, block_length, delivered, positions_,
                     [this](int k, int16_t code) { return Volts(k, code); });
        if (output_->Seekable()) {
            std::fwrite(rows_.Bytes().data(), 1, rows_.Bytes().size(), output_->Stream());
        }
        scans_written_ += delivered;
        return Stream_Ok();
    }

    bool End() override {
        if (output_->Seekable()) {
            std::fseek(output_->Stream(), 0, SEEK_SET);
            Header_Write();
            std::fseek(output_->Stream(), 0, SEEK_END);
        } else {
            Header_Write();
            std::fwrite(rows_.Bytes().data(), 1, rows_.Bytes().size(), output_->Stream());
        }
        return Stream_Ok();
    }

private:
    static constexpr std::size_t kHeaderBytes = 128;

    void Header_Write() {
        std::string dict = std::string("{'descr': '") + (layout_.volts ? "<f8" : "<i2") +
                           "', 'fortran_order': False, 'shape': (" +
                           std::to_string(scans_written_) + ", " + std::to_string(positions_) +
                           "), }";
        const std::size_t preamble = 10;  // magic, version, header length
        dict.resize(kHeaderBytes - preamble - 1, ' ');
        dict += '\n';
        std::string header = "\x93NUMPY";
        header += '\x01';
        header += '\x00';
        header += static_cast<char>(dict.size() & 0xFF);
        header += static_cast<char>(dict.size() >> 8);
        header += dict;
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
