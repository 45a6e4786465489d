// SPDX-License-Identifier: MIT
// The h5 writer over the HDF5 file (hdf5_writer.h); built only where libhdf5
// is (hdf5_absent.cpp otherwise).
#include <chrono>
#include <memory>
#include <vector>

#include "hdf5_writer.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

// Writes the partial file through libhdf5, and puts the scans and the
// metadata so far on disk about once a second, so that a long recording cut
// short by a crash still holds what it had.
class Hdf5SampleWriter final : public SampleWriter {
public:
    Hdf5SampleWriter(OutputFile* output, const RecordingLayout& layout,
                     const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata) {}

    bool Begin() override {
        if (!file_.Open(output_->Partial_Path(), positions_, Has_Volts(), &error_)) {
            return false;
        }
        flushed_at_ = std::chrono::steady_clock::now();
        return file_.Attributes_Write(Fields(), &error_);
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        const std::size_t values = static_cast<std::size_t>(delivered) * positions_;
        rows_.resize(values);
        volts_.resize(Has_Volts() ? values : 0);
        for (int32_t s = 0; s < delivered; ++s) {
            for (int k = 0; k < positions_; ++k) {
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                const std::size_t at = static_cast<std::size_t>(s) * positions_ + k;
                rows_[at] = code;
                if (!volts_.empty()) volts_[at] = Volts(k, code);
            }
        }
        if (!file_.Append(rows_.data(), volts_.data(), delivered, &error_)) return false;
        scans_written_ += delivered;
        const auto now = std::chrono::steady_clock::now();
        if (now - flushed_at_ >= std::chrono::seconds(1)) {
            flushed_at_ = now;
            return file_.Attributes_Write(Fields(), &error_) && file_.Flush(&error_);
        }
        return true;
    }

    bool End() override {
        return file_.Attributes_Write(Fields(), &error_) && file_.Close(&error_);
    }

private:
    // /volts beside /codes whenever a range table is known, --codes or not.
    bool Has_Volts() const { return layout_.spans.size() == static_cast<std::size_t>(positions_); }

    recording::Hdf5Writer file_;
    std::vector<int16_t> rows_;
    std::vector<double> volts_;
    std::chrono::steady_clock::time_point flushed_at_;
};
}  // namespace

std::unique_ptr<SampleWriter> Hdf5_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                               const recording::RecordingMetadata* metadata) {
    return std::make_unique<Hdf5SampleWriter>(output, layout, metadata);
}

bool Hdf5_Writer_Available() { return true; }

}  // namespace korvex::tool
