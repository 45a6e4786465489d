// SPDX-License-Identifier: MIT
// The h5 writer over the HDF5 file (hdf5_writer.h); built only where libhdf5
// is (hdf5_absent.cpp otherwise).
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "hdf5_writer.h"
#include "sample_writers.h"

namespace korvex::tool {
namespace {

using std::chrono::microseconds;

// A flush waits for the end of a chunk, so that no chunk on disk is written
// again (hdf5_writer.h); for a second at most, when scans come too slowly
// for that (the external clock) or stop coming.
constexpr auto FLUSH_LONGEST = 2 * RECORDING_FLUSH_PERIOD;

// Writes the partial file through libhdf5, its attributes saying that it is
// unfinished until End, and puts the scans and the metadata so far on disk
// at least once a second, so that a recording cut short by a crash still
// holds what it had.
class Hdf5SampleWriter final : public BlockWriter {
public:
    Hdf5SampleWriter(OutputFile* output, const RecordingLayout& layout,
                     const recording::RecordingMetadata* metadata)
        : BlockWriter(output, layout, metadata) {}

    bool Begin() override {
        // The interval is the unit's clock only where the scans have times.
        const int64_t chunk = recording::Hdf5_Chunk_Scans(
            layout_.time_column ? layout_.interval_us : 0,
            std::chrono::duration_cast<microseconds>(RECORDING_FLUSH_PERIOD).count());
        return file_.Open(output_->Partial_Path(), positions_, Has_Volts(), chunk, &error_) &&
               Flush_Now();
    }

    bool Block_Write(const ScanBlock& block) override {
        const int16_t* codes = Rows_Fill(block);
        const int32_t delivered = block.scans;
        for (int64_t done = 0; done < delivered;) {
            const bool due = Since_Flush() >= RECORDING_FLUSH_PERIOD;
            const int64_t chunk = file_.Chunk_Scans();
            int64_t part = delivered - done;
            if (due) part = std::min(part, chunk - scans_written_ % chunk);
            const std::size_t at = static_cast<std::size_t>(done) * positions_;
            if (!file_.Append(codes + at, volts_.empty() ? nullptr : volts_.data() + at, part,
                              &error_)) {
                return false;
            }
            Rows_Count(part);
            done += part;
            if (due && (scans_written_ % chunk == 0 || Since_Flush() >= FLUSH_LONGEST) &&
                !Flush_Now()) {
                return false;
            }
        }
        return true;
    }

    bool Flush_If_Due() override {
        return !Flush_Pending() || Since_Flush() < FLUSH_LONGEST || Flush_Now();
    }

    bool End() override {
        return file_.Attributes_Write(Fields(), &error_) && file_.Close(&error_);
    }

    void Abandon(const std::vector<recording::MetadataField>& fields) override {
        std::string ignored;
        if (file_.Is_Open()) file_.Attributes_Write(fields, &ignored);
        file_.Close(&ignored);
    }

private:
    bool Flush() override {
        return file_.Attributes_Write(Unfinished_Fields(), &error_) && file_.Flush(&error_);
    }

    // The block's codes as rows (scan s, position k at s * positions + k):
    // the block's own when it holds rows, else rows_. Its volts in volts_.
    const int16_t* Rows_Fill(const ScanBlock& block) {
        const std::size_t values = static_cast<std::size_t>(block.scans) * positions_;
        const bool in_place = block.Is_Rows(positions_);
        rows_.resize(in_place ? 0 : values);
        volts_.resize(Has_Volts() ? values : 0);
        for (int32_t s = 0; s < block.scans && (!in_place || !volts_.empty()); ++s) {
            for (int k = 0; k < positions_; ++k) {
                const int16_t code = block.Code(s, k);
                const std::size_t at = static_cast<std::size_t>(s) * positions_ + k;
                if (!in_place) rows_[at] = code;
                if (!volts_.empty()) volts_[at] = Volts(k, code);
            }
        }
        return in_place ? block.codes : rows_.data();
    }

    // /volts beside /codes whenever a range table is known, --codes or not.
    bool Has_Volts() const { return layout_.spans.size() == static_cast<std::size_t>(positions_); }

    recording::Hdf5Writer file_;
    std::vector<int16_t> rows_;
    std::vector<double> volts_;
};

}  // namespace

std::unique_ptr<SampleWriter> Hdf5_Writer_Make(OutputFile* output, const RecordingLayout& layout,
                                               const recording::RecordingMetadata* metadata) {
    return std::make_unique<Hdf5SampleWriter>(output, layout, metadata);
}

bool Hdf5_Writer_Available() { return true; }

}  // namespace korvex::tool
