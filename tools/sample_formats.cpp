// SPDX-License-Identifier: MIT
#include "sample_formats.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#if KORVEX_HAVE_HDF5
#include "hdf5_writer.h"
#endif

namespace korvex::tool {
namespace {

using recording::Double_Text;
using recording::Json_Text;
using recording::MetadataField;

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string Csv_Field(const std::string& text) {
    // Quotes inside a quoted field are doubled, so a "b", c becomes "a ""b"", c"; text without
    // special characters goes out unchanged.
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
        // The columns named here must stay in the order in which Scans_Write appends its values,
        // including the same test for the time column.
        text += layout_.time_column ? "scan,time_s,trigger" : "scan,trigger";
        for (const auto& name : layout_.column_names) text += "," + Csv_Field(name);
        text += "\n";
        std::fputs(text.c_str(), output_->Stream());
        return Stream_Ok();
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        std::string text;
        // A size estimate that only saves reallocations: 1000 scans of 2 code columns reserve 1000
        // * (2 * 6 + 24) = 36000 bytes, and the string still grows if the rows turn out longer.
        text.reserve(static_cast<std::size_t>(delivered) * (positions_ * (layout_.volts ? 14 : 6) + 24));
        for (int32_t s = 0; s < delivered; ++s) {
            // Numbering continues across calls because scans_written_ holds the total of earlier
            // blocks and is advanced only after this loop.
            const int64_t index = scans_written_ + s;
            text += std::to_string(index);
            // Time is relative to the trigger, so earlier scans are negative: with interval_us 250
            // and the trigger at 100, scan 98 gives -500 us, written as -0.0005. Rows written
            // before the trigger index is set keep nan, since they are not revisited.
            if (layout_.time_column) {
                text += ',';
                // Whole microseconds first, so the text is the exact decimal.
                text += trigger_index_ < 0
                            ? std::string("nan")
                            : Double_Text(static_cast<double>((index - trigger_index_) * layout_.interval_us) / 1e6);
            }
            // With no trigger known the index is -1, which no scan number equals, so the column is
            // 0 throughout.
            text += index == trigger_index_ ? ",1" : ",0";
            for (int k = 0; k < positions_; ++k) {
                // Blocks are spaced by block_length, not by delivered, which may be smaller. With
                // a block length of 1000, scan 5 of position 2 is at 2005. The cast comes first so
                // that the product is computed in size_t, not in 32 bits.
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                text += ',';
                text += layout_.volts ? Double_Text(Volts(k, code)) : std::to_string(code);
            }
            text += '\n';
        }
        // The whole block goes out in one call; a short write is not tested here but picked up
        // through the stream by Stream_Ok.
        std::fwrite(text.data(), 1, text.size(), output_->Stream());
        scans_written_ += delivered;
        return Stream_Ok();
    }

    bool End() override {
        if (layout_.header_comments) {
            std::string text;
            // Fields is called afresh here, so the keys that Begin wrote as null now carry the
            // values the metadata has at the end.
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

// Little-endian whatever the host's byte order: int16 codes or float64 volts.
class RowBytes {
public:
    explicit RowBytes(bool volts) : volts_(volts) {}

    // Turns planar blocks into interleaved rows and adds them after what is already held; the
    // caller decides with Clear whether blocks replace each other or pile up. volts_of is called
    // only in volts mode, so a recording of codes needs no range table here.
    template <typename VoltsOf>
    void Append(const int16_t* codes, int32_t block_length, int32_t delivered, int positions,
                VoltsOf volts_of) {
        for (int32_t s = 0; s < delivered; ++s) {
            for (int k = 0; k < positions; ++k) {
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                if (volts_) {
                    // The double is copied into an integer because shifts work on values, not on
                    // memory layout, which makes the byte order the same on any host. 1.0 has the
                    // bits 0x3FF0000000000000 and comes out as six zero bytes, then F0, then 3F.
                    uint64_t bits = 0;
                    const double volts = volts_of(k, code);
                    std::memcpy(&bits, &volts, sizeof bits);
                    for (int b = 0; b < 8; ++b) bytes_.push_back(static_cast<unsigned char>(bits >> (8 * b)));
                } else {
                    // Going through uint16_t keeps the bit pattern of negative codes and avoids
                    // shifting a signed value: -2 becomes 0xFFFE, stored as FE FF.
                    const auto word = static_cast<uint16_t>(code);
                    bytes_.push_back(static_cast<unsigned char>(word & 0xFF));
                    bytes_.push_back(static_cast<unsigned char>(word >> 8));
                }
            }
        }
    }
    // Clearing keeps the vector's capacity, so blocks of similar size reuse the same memory.
    void Clear() { bytes_.clear(); }
    const std::vector<unsigned char>& Bytes() const { return bytes_; }

private:
    bool volts_;
    std::vector<unsigned char> bytes_;
};

class BinWriter final : public SampleWriter {
public:
    BinWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata), rows_(layout.volts) {}

    // The format has no header, so nothing precedes the rows; a reader must learn the type and
    // column count elsewhere.
    bool Begin() override { return true; }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        rows_.Clear();
        rows_.Append(codes, block_length, delivered, positions_,
                     [this](int k, int16_t code) { return Volts(k, code); });
        std::fwrite(rows_.Bytes().data(), 1, rows_.Bytes().size(), output_->Stream());
        scans_written_ += delivered;
        return Stream_Ok();
    }

    bool End() override { return Stream_Ok(); }

private:
    RowBytes rows_;
};

// Version 1.0 files; the header is padded to a fixed 128 bytes so that a file
// can be written as the scans come and its shape filled in at the end. Where
// the output cannot seek (stdout) the scans wait in memory instead.
class NpyWriter final : public SampleWriter {
public:
    NpyWriter(OutputFile* output, const RecordingLayout& layout,
              const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata), rows_(layout.volts) {}

    bool Begin() override {
        // This first header is a placeholder with a shape of 0 scans. It reserves the 128 bytes
        // that End overwrites once the count is known.
        if (output_->Seekable()) Header_Write();
        return Stream_Ok();
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        // Without seeking, the rows are deliberately not cleared, so memory grows with the
        // recording: a million scans of 4 volts columns hold 32 MB until End.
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
            // The rewrite replaces the placeholder byte for byte, which works only because both
            // headers have the same length. Moving back to the end afterwards leaves the stream
            // position behind the data instead of in front of the first row.
            std::fseek(output_->Stream(), 0, SEEK_SET);
            Header_Write();
            std::fseek(output_->Stream(), 0, SEEK_END);
        } else {
            // The count is final by now, so the header can go out once, followed by all the rows
            // held in memory.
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
        // Pads the text to 117 characters, and the newline makes 118, which with the 10 bytes
        // before it gives 128. Even the largest scan and column counts keep the text below 90
        // characters, so resize only pads and never cuts; a longer dictionary would need a larger
        // kHeaderBytes.
        dict.resize(kHeaderBytes - preamble - 1, ' ');
        dict += '\n';
        std::string header = "\x93NUMPY";
        header += '\x01';
        // Appended as a single char on purpose: as a string literal the zero byte would end the
        // string and nothing would be added.
        header += '\x00';
        // The length field is two bytes, low byte first, and counts the padding and newline: 118
        // is written as 76 00 in hexadecimal.
        header += static_cast<char>(dict.size() & 0xFF);
        header += static_cast<char>(dict.size() >> 8);
        header += dict;
        std::fwrite(header.data(), 1, header.size(), output_->Stream());
    }

    RowBytes rows_;
};

#if KORVEX_HAVE_HDF5
// Writes the partial file through libhdf5, and puts the scans and the
// metadata so far on disk about once a second, so that a long recording cut
// short by a crash still holds what it had.
class Hdf5SampleWriter final : public SampleWriter {
public:
    Hdf5SampleWriter(OutputFile* output, const RecordingLayout& layout,
                     const recording::RecordingMetadata* metadata)
        : SampleWriter(output, layout, metadata) {}

    bool Begin() override {
        // The HDF5 library opens the file by path, so this writer bypasses the output's stream and
        // takes its failures from file_ instead of Stream_Ok.
        if (!file_.Open(output_->Partial_Path(), positions_, Has_Volts(), &error_)) {
            return false;
        }
        flushed_at_ = std::chrono::steady_clock::now();
        return file_.Attributes_Write(Fields(), &error_);
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        const std::size_t values = static_cast<std::size_t>(delivered) * positions_;
        rows_.resize(values);
        // Without a range table volts_ stays empty, which is also what the loop below tests before
        // converting.
        volts_.resize(Has_Volts() ? values : 0);
        for (int32_t s = 0; s < delivered; ++s) {
            for (int k = 0; k < positions_; ++k) {
                const int16_t code = codes[static_cast<std::size_t>(k) * block_length + s];
                // Rows are stored scan after scan: with 3 positions, scan 2 of position 1 lands at
                // 2 * 3 + 1 = 7.
                const std::size_t at = static_cast<std::size_t>(s) * positions_ + k;
                rows_[at] = code;
                if (!volts_.empty()) volts_[at] = Volts(k, code);
            }
        }
        if (!file_.Append(rows_.data(), volts_.data(), delivered, &error_)) return false;
        scans_written_ += delivered;
        const auto now = std::chrono::steady_clock::now();
        // The clock is looked at only when a block arrives, so slow blocks mean rarer flushes. The
        // attributes are written before the flush so that the scan count on disk includes the rows
        // just appended.
        if (now - flushed_at_ >= std::chrono::seconds(1)) {
            flushed_at_ = now;
            return file_.Attributes_Write(Fields(), &error_) && file_.Flush(&error_);
        }
        return true;
    }

    bool End() override {
        // The final attributes have to go in while the file is open; if that fails, Close is not
        // called here and the error stays as set.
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
#endif

}  // namespace

// The range name and the unit are independent: codes recorded with a range table known give a name
// such as "ch4_r3 (±1.25 V) [code]".
std::string Column_Name(int channel, int range, const ranges::RangeSpan* span, bool volts) {
    std::string name = "ch" + std::to_string(channel) + "_r" + std::to_string(range);
    if (span != nullptr) name += " (" + span->name + ")";
    return name + (volts ? " [V]" : " [code]");
}

bool Sample_Format_Available(SampleFormat format) {
    // The macro is used as a value here, so a build without HDF5 must define it as 0, not leave it
    // undefined.
    return format != SampleFormat::Hdf5 || KORVEX_HAVE_HDF5;
}

std::optional<std::string> Sample_Format_Choose(const std::string& name, const std::string& output,
                                                SampleFormat* format) {
    // A given name wins over the extension, so csv with an output of run.npy writes CSV. The
    // extension is compared with its case as typed.
    std::string chosen = name;
    if (chosen.empty()) {
        const std::string extension = std::filesystem::path(output).extension().string();
        chosen = extension == ".npy"                             ? "npy"
                 : (extension == ".bin" || extension == ".raw") ? "bin"
                 : (extension == ".h5" || extension == ".hdf5") ? "h5"
                                                                : "csv";
    }
    if (chosen == "csv") *format = SampleFormat::Csv;
    else if (chosen == "bin") *format = SampleFormat::Bin;
    else if (chosen == "npy") *format = SampleFormat::Npy;
    else if (chosen == "h5" || chosen == "hdf5") *format = SampleFormat::Hdf5;
    else return "--format " + chosen + ": expected csv, bin, npy or h5";
    // The format has already been stored at this point, so callers must look at the returned text
    // before using it.
    if (!Sample_Format_Available(*format)) {
        return std::string("HDF5 output is not in this build of korvex (built without libhdf5): "
                           "choose csv, npy or bin");
    }
    return std::nullopt;
}

std::vector<MetadataField> SampleWriter::Fields() const {
    // Works on a copy, so the run's shared record is not changed. While no trigger is known, the
    // record's own trigger index is left standing.
    recording::RecordingMetadata now = *metadata_;
    now.scans = scans_written_;
    if (trigger_index_ >= 0) now.trigger_index = trigger_index_;
    return recording::Metadata_Fields(now);
}

double SampleWriter::Volts(int position, int16_t code) const {
    // Needs a span for this position, so callers ask for volts only when the layout has its range
    // table.
    return ranges::Code_Volts(layout_.spans[static_cast<std::size_t>(position)], code);
}

bool SampleWriter::Stream_Ok() { return output_->Write_Check(&error_); }

std::unique_ptr<SampleWriter> Sample_Writer_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata) {
    switch (format) {
        case SampleFormat::Csv: return std::make_unique<CsvWriter>(output, layout, metadata);
        case SampleFormat::Bin: return std::make_unique<BinWriter>(output, layout, metadata);
        case SampleFormat::Npy: return std::make_unique<NpyWriter>(output, layout, metadata);
        case SampleFormat::Hdf5:
#if KORVEX_HAVE_HDF5
            return std::make_unique<Hdf5SampleWriter>(output, layout, metadata);
#else
            // Without HDF5 this falls through to the null return, so the format should pass
            // Sample_Format_Choose first.
            break;
#endif
    }
    return nullptr;
}

bool Sidecar_Write(const std::filesystem::path& data_file,
                   const recording::RecordingMetadata& metadata, std::string* error) {
    std::filesystem::path target = data_file;
    // Adding with += joins plain text without a path separator, so run.npy becomes run.npy.json
    // beside the data file.
    target += ".json";
    OutputFile sidecar;
    if (!sidecar.Open(target.string(), true, error)) return false;
    const std::string text = recording::Metadata_Json(metadata);
    std::fwrite(text.data(), 1, text.size(), sidecar.Stream());
    return sidecar.Commit(error);
}

}  // namespace korvex::tool
