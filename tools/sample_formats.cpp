// SPDX-License-Identifier: MIT
#include "sample_formats.h"

#include <cstdio>
#include <string>

namespace korvex::tool {
namespace {

class CsvWriter final : public SampleWriter {
public:
    CsvWriter(OutputFile* output, std::vector<std::string> names)
        : SampleWriter(output, static_cast<int>(names.size())), names_(std::move(names)) {}

    void Begin() override {
        std::string header = "scan,trigger";
        for (const auto& name : names_) header += "," + name;
        header += "\n";
        std::fputs(header.c_str(), output_->Stream());
    }

    void Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        std::string text;
        text.reserve(static_cast<std::size_t>(delivered) * (positions_ * 6 + 12));
        for (int32_t s = 0; s < delivered; ++s) {
            const int64_t index = scans_written_ + s;
            text += std::to_string(index);
            text += index == trigger_index_ ? ",1" : ",0";
            for (int k = 0; k < positions_; ++k) {
                text += ',';
                text += std::to_string(codes[static_cast<std::size_t>(k) * block_length + s]);
            }
            text += '\n';
        }
        std::fwrite(text.data(), 1, text.size(), output_->Stream());
        scans_written_ += delivered;
    }

    void End() override {}

private:
    std::vector<std::string> names_;
};

// Little-endian whatever the host's byte order.
void Interleave_Append(std::vector<unsigned char>* bytes, const int16_t* codes,
                       int32_t block_length, int32_t delivered, int positions) {
    for (int32_t s = 0; s < delivered; ++s) {
        for (int k = 0; k < positions; ++k) {
            const auto code =
                static_cast<uint16_t>(codes[static_cast<std::size_t>(k) * block_length + s]);
            bytes->push_back(static_cast<unsigned char>(code & 0xFF));
            bytes->push_back(static_cast<unsigned char>(code >> 8));
        }
    }
}

class BinWriter final : public SampleWriter {
public:
    BinWriter(OutputFile* output, int positions) : SampleWriter(output, positions) {}

    void Begin() override {}

    void Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        bytes_.clear();
        Interleave_Append(&bytes_, codes, block_length, delivered, positions_);
        std::fwrite(bytes_.data(), 1, bytes_.size(), output_->Stream());
        scans_written_ += delivered;
    }

    void End() override {}

private:
    std::vector<unsigned char> bytes_;
};

// Version 1.0 files; the header is padded to a fixed 128 bytes so that a file
// can be written as the scans come and its shape filled in at the end. Where
// the output cannot seek (stdout) the scans wait in memory instead.
class NpyWriter final : public SampleWriter {
public:
    NpyWriter(OutputFile* output, int positions) : SampleWriter(output, positions) {}

    void Begin() override {
        if (output_->Seekable()) Header_Write();
    }

    void Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        if (output_->Seekable()) bytes_.clear();
        Interleave_Append(&bytes_, codes, block_length, delivered, positions_);
        if (output_->Seekable()) std::fwrite(bytes_.data(), 1, bytes_.size(), output_->Stream());
        scans_written_ += delivered;
    }

    void End() override {
        if (output_->Seekable()) {
            std::fseek(output_->Stream(), 0, SEEK_SET);
            Header_Write();
            std::fseek(output_->Stream(), 0, SEEK_END);
        } else {
            Header_Write();
            std::fwrite(bytes_.data(), 1, bytes_.size(), output_->Stream());
        }
    }

private:
    static constexpr std::size_t kHeaderBytes = 128;

    void Header_Write() {
        std::string dict = "{'descr': '<i2', 'fortran_order': False, 'shape': (" +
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

    std::vector<unsigned char> bytes_;
};

}  // namespace

std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const std::vector<std::string>& column_names) {
    const int positions = static_cast<int>(column_names.size());
    switch (format) {
        case SampleFormat::Csv: return std::make_unique<CsvWriter>(output, column_names);
        case SampleFormat::Bin: return std::make_unique<BinWriter>(output, positions);
        case SampleFormat::Npy: return std::make_unique<NpyWriter>(output, positions);
    }
    return nullptr;
}

}  // namespace korvex::tool
