// SPDX-License-Identifier: MIT
// The file writers: numbers in CSV as the tool has always written them, the
// same file whether a block comes planar (acquire) or as rows (record), and
// the same file through the writer thread, whose failures reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"
#include "recording_metadata.h"
#include "sample_writer.h"
#include "writer_thread.h"

namespace korvex::tool {
namespace {

// The text of a double as the tool wrote it before it formatted in place.
std::string Reference_Double_Text(double value) {
    // NaN and both infinities stop here; to_chars would spell them as words such as nan or inf.
    if (!std::isfinite(value)) return "null";
    const double magnitude = std::fabs(value);
    // Zero needs its own test because it lies below 1e-6; -0.0 compares equal to 0.0 and takes the
    // same way. The range includes 1e-6 and excludes 1e15.
    const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e15);
    char text[400];
    const auto result =
        plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    // The shortest text of a whole number has no point: 1.0 comes out as "1" and becomes "1.0". An
    // exponent already marks a double, so "1e+22" stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

TEST(DoubleText, IsTheTextTheToolHasAlwaysWritten) {
    const double inf = std::numeric_limits<double>::infinity();
    // The values crowd the places where the format changes: both signs of zero, the neighbours of
    // 1e-6 and 1e15, whole numbers with and without an exponent, the extremes of double, and the
    // values that are not finite.
    const std::vector<double> values = {0.0,
                                        -0.0,
                                        1.0,
                                        -1.0,
                                        0.1,
                                        0.1 + 0.2,
                                        1.0 / 3.0,
                                        -2.0 / 3.0,
                                        0.0005,
                                        1e-5,
                                        1e-6,
                                        std::nextafter(1e-6, 0.0),
                                        std::nextafter(1e-6, 1.0),
                                        -1.0000000000000002e-6,
                                        1e15,
                                        std::nextafter(1e15, 0.0),
                                        -999999999999999.9,
                                        123456789012345.67,
                                        1e16,
                                        1e21,
                                        1e22,
                                        9007199254740993.0,
                                        5e-324,
                                        2.2250738585072014e-308,
                                        -1.7976931348623157e308,
                                        std::numeric_limits<double>::epsilon(),
                                        10.235,
                                        -10.24,
                                        4.999755859375,
                                        1.25e-7,
                                        inf,
                                        -inf,
                                        std::nan("")};
    for (const double value : values) {
        SCOPED_TRACE(Reference_Double_Text(value));
        EXPECT_EQ(recording::Double_Text(value), Reference_Double_Text(value));
        // DOUBLE_TEXT_MOST must cover the longest text in the list. A small plain value can be
        // longer than the largest double: -0.0000010000000000000002 takes 25 characters,
        // -1.7976931348623157e+308 takes 24.
        char text[recording::DOUBLE_TEXT_MOST];
        EXPECT_EQ(std::string(text, recording::Double_Text_Put(text, value)),
                  Reference_Double_Text(value));
    }
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does, so callers must rule that out themselves.
std::string File_Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The spans in Layout_Make are listed by hand and must match this count, which also sets the size
// and stride of the code buffers.
constexpr int POSITIONS = 3;
// Blocks of these scans: one, a few, and more than a writer formats at once.
constexpr int32_t BLOCK_SCANS[] = {1, 7, 1100};

RecordingLayout Layout_Make(bool volts, bool time_column) {
    RecordingLayout layout;
    // Scales whose volts have long decimals, one falling.
    layout.spans = {{0, "a", -10.24, 10.235}, {1, "b", -0.1, 0.2}, {2, "c", 5.0, -5.0}};
    for (int k = 0; k < POSITIONS; ++k) {
        layout.column_names.push_back(Column_Name(k, k, &layout.spans[k], volts));
    }
    layout.volts = volts;
    layout.time_column = time_column;
    // With the trigger at row 5, row 4 is at -7 us, written in seconds as -0.000007, so the time
    // column exercises small plain decimals.
    layout.interval_us = 7;
    return layout;
}

// Planar blocks of `scans` scans with awkward codes: the ends of the range,
// outside it, and the ends of int16.
std::vector<int16_t> Planar_Codes(int32_t scans, int32_t first) {
    const int16_t awkward[] = {0, 4095, 1, 4094, 2048, -1, 4096, -32768, 32767, 1234};
    std::vector<int16_t> codes(static_cast<std::size_t>(scans) * POSITIONS);
    for (int k = 0; k < POSITIONS; ++k) {
        for (int32_t s = 0; s < scans; ++s) {
            // Position k fills its own run of `scans` codes. The shift of 3 per position makes
            // swapped columns show, and `first` carries the pattern on from block to block: first
            // 1, s 0, k 1 picks entry 4, which is 2048.
            codes[static_cast<std::size_t>(k) * scans + s] = awkward[(first + s + 3 * k) % 10];
        }
    }
    return codes;
}

std::vector<int16_t> Rows_Of(const std::vector<int16_t>& planar, int32_t scans) {
    std::vector<int16_t> rows(planar.size());
    for (int32_t s = 0; s < scans; ++s) {
        for (int k = 0; k < POSITIONS; ++k) {
            // Turns runs per position into runs per scan. With 7 scans, s 2 and k 1, rows[7] takes
            // planar[9].
            rows[static_cast<std::size_t>(s) * POSITIONS + k] =
                planar[static_cast<std::size_t>(k) * scans + s];
        }
    }
    return rows;
}

// The ways a recording can reach a writer: planar or as rows, directly or through the thread.
// ThreadTinyQueue is fed planar blocks and differs from ThreadPlanar in its queue size alone.
enum class Feed { Planar, Rows, ThreadPlanar, ThreadRows, ThreadTinyQueue };

// Writes BLOCK_SCANS, the triggering scan at row 5, into a
// file of `format` and returns its bytes.
std::string Recording_Write(const std::filesystem::path& path, SampleFormat format,
                            const RecordingLayout& layout, Feed feed) {
    recording::RecordingMetadata metadata;
    metadata.start_time_utc = "2027-01-01T00:00:00.000000Z";
    OutputFile output;
    std::string error;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return no value and this function must
    // return a string. After a failure it therefore runs on.
    EXPECT_TRUE(output.Open(path.string(), format != SampleFormat::Csv, &error)) << error;
    const bool threaded = feed != Feed::Planar && feed != Feed::Rows;
    std::unique_ptr<SampleWriter> writer =
        threaded ? Writer_Thread_Make(format, &output, layout, &metadata,
                                      feed == Feed::ThreadTinyQueue ? 1 : WRITER_QUEUE_VALUES)
                 : Sample_Writer_Make(format, &output, layout, &metadata);
    EXPECT_TRUE(writer->Begin()) << writer->Error();
    int32_t first = 0;
    for (const int32_t scans : BLOCK_SCANS) {
        // `first` takes the values 0, 1 and 8, so this runs once, after row 0 is handed over and
        // before the block with rows 1 to 7 that holds row 5. Reference_Csv_Rows relies on the
        // same moment.
        if (first == 1) writer->Trigger_Index_Set(5);
        const auto planar = Planar_Codes(scans, first);
        const bool rows = feed == Feed::Rows || feed == Feed::ThreadRows;
        // `planar` and the temporary rows are gone after this turn of the loop, so a threaded
        // writer must not need the caller's buffer once the call has returned.
        EXPECT_TRUE(rows ? writer->Rows_Write(Rows_Of(planar, scans))
                         : writer->Scans_Write(planar.data(), scans, scans))
            << writer->Error();
        first += scans;
    }
    // The writer was given a pointer to this metadata, so the final values, 1108 scans and row 5,
    // are set before End.
    metadata.scans = first;
    metadata.trigger_index = 5;
    // End comes before Commit, and Commit before the file is read back under its final path.
    EXPECT_TRUE(writer->End()) << writer->Error();
    EXPECT_TRUE(output.Commit(&error)) << error;
    return File_Bytes(path);
}

class SampleWriters : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture do not share a directory
        // and may reuse file names such as t.bin.
        dir_ =
            std::filesystem::temp_directory_path() /
            ("korvex-writers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// The rows of a CSV file as the tool wrote them before it formatted in
// place: std::to_string for the integers, the text above for the doubles.
std::string Reference_Csv_Rows(const RecordingLayout& layout) {
    std::string text;
    int32_t first = 0;
    for (const int32_t scans : BLOCK_SCANS) {
        const auto planar = Planar_Codes(scans, first);
        // Row 0 is written before the trigger is known, so its time is "nan" although the trigger
        // comes later. Row 1 already has (1 - 5) * 7 / 1e6, which is -0.000028.
        const int64_t trigger = first >= 1 ? 5 : -1;
        for (int32_t s = 0; s < scans; ++s) {
            const int64_t index = first + s;
            text += std::to_string(index);
            if (layout.time_column) {
                text += ',';
                text +=
                    trigger < 0
                        ? std::string("nan")
                        : Reference_Double_Text(
                              static_cast<double>((index - trigger) * layout.interval_us) / 1e6);
            }
            // An unknown trigger is -1, which no row index equals, so row 0 gets 0.
            text += index == trigger ? ",1" : ",0";
            for (int k = 0; k < POSITIONS; ++k) {
                const int16_t code = planar[static_cast<std::size_t>(k) * scans + s];
                text += ',';
                text += layout.volts
                            ? Reference_Double_Text(ranges::Code_Volts(layout.spans[k], code))
                            : std::to_string(code);
            }
            text += '\n';
        }
        first += scans;
    }
    return text;
}

TEST_F(SampleWriters, CsvRowsAreTheTextTheToolHasAlwaysWritten) {
    for (const bool volts : {false, true}) {
        for (const bool time_column : {false, true}) {
            SCOPED_TRACE(std::string(volts ? "volts" : "codes") + (time_column ? ", time" : ""));
            RecordingLayout layout = Layout_Make(volts, time_column);
            // Without comments the column names are the one line ahead of the rows, which lets the
            // cut after the first newline below leave just the rows.
            layout.header_comments = false;
            const std::string file =
                Recording_Write(dir_ / "t.csv", SampleFormat::Csv, layout, Feed::Planar);
            const std::string rows = file.substr(file.find('\n') + 1);
            EXPECT_EQ(rows, Reference_Csv_Rows(layout));
        }
    }
}

TEST_F(SampleWriters, EveryWayOfFeedingWritesTheSameFile) {
    const struct {
        SampleFormat format;
        const char* name;
    } formats[] = {
        {SampleFormat::Csv, "t.csv"}, {SampleFormat::Bin, "t.bin"}, {SampleFormat::Npy, "t.npy"}};
    for (const auto& format : formats) {
        for (const bool volts : {false, true}) {
            SCOPED_TRACE(std::string(format.name) + (volts ? " volts" : " codes"));
            const RecordingLayout layout = Layout_Make(volts, true);
            const std::string planar =
                Recording_Write(dir_ / format.name, format.format, layout, Feed::Planar);
            // Two empty files would compare equal, so an empty reference must end the test here.
            ASSERT_FALSE(planar.empty());
            for (const Feed feed :
                 {Feed::Rows, Feed::ThreadPlanar, Feed::ThreadRows, Feed::ThreadTinyQueue}) {
                SCOPED_TRACE(static_cast<int>(feed));
                // Each feed overwrites the same path; the comparison is with the bytes of the
                // planar run, kept in memory.
                EXPECT_EQ(Recording_Write(dir_ / format.name, format.format, layout, feed), planar);
            }
        }
    }
}

TEST_F(SampleWriters, BinCodesAreTheBlocksLittleEndianRows) {
    const RecordingLayout layout = Layout_Make(false, true);
    const std::string file = Recording_Write(dir_ / "t.bin", SampleFormat::Bin, layout, Feed::Rows);
    std::string expected;
    int32_t first = 0;
    for (const int32_t scans : BLOCK_SCANS) {
        for (const int16_t code : Rows_Of(Planar_Codes(scans, first), scans)) {
            // Unsigned, so that the shift brings in zeros and negative codes keep their two's
            // complement bits: -32768 becomes 0x8000 and is expected as bytes 00 80, and 4095 as
            // FF 0F.
            const auto word = static_cast<uint16_t>(code);
            expected += static_cast<char>(word & 0xFF);
            expected += static_cast<char>(word >> 8);
        }
        first += scans;
    }
    // The whole file is compared, so a bin file holds the rows and nothing else: 1108 scans of 3
    // codes of 2 bytes, 6648 bytes.
    EXPECT_EQ(file, expected);
}

// A recorder acknowledges what Flush_Written returned for: through the
// thread, every row given before the call is in the file on disk by then
// (the bytes of a bin file's rows), not merely queued.
TEST_F(SampleWriters, ThreadFlushWrittenPutsEveryQueuedRowOnDisk) {
    recording::RecordingMetadata metadata;
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.Open((dir_ / "t.bin").string(), true, &error)) << error;
    const RecordingLayout layout = Layout_Make(false, true);
    auto writer = Writer_Thread_Make(SampleFormat::Bin, &output, layout, &metadata);
    ASSERT_TRUE(writer->Begin());
    int64_t scans = 0;
    for (int i = 0; i < 20; ++i) {
        const auto planar = Planar_Codes(3000, 0);
        ASSERT_TRUE(writer->Scans_Write(planar.data(), 3000, 3000));
        scans += 3000;
        ASSERT_TRUE(writer->Flush_Written()) << writer->Error();
        // Nothing is committed yet, so the size is read at the partial path. Each block adds 3000
        // * 3 * 2 = 18000 bytes, up to 360000 after the twentieth; rows still held in a buffer
        // would leave the file short.
        EXPECT_EQ(std::filesystem::file_size(output.Partial_Path()),
                  static_cast<std::uintmax_t>(scans * POSITIONS * 2));
    }
    metadata.scans = scans;
    EXPECT_TRUE(writer->End()) << writer->Error();
    EXPECT_TRUE(output.Commit(&error)) << error;
}

// A device that takes nothing: the thread's failed write reaches the caller
// at a later call, with its reason, and the writer still ends cleanly.
TEST_F(SampleWriters, ThreadFailureReachesTheCaller) {
    // /dev/full is a Linux device whose writes fail for lack of space; elsewhere the test is
    // skipped.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    recording::RecordingMetadata metadata;
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output.Open("/dev/full", true, &error)) << error;
    const RecordingLayout layout = Layout_Make(false, true);
    auto writer = Writer_Thread_Make(SampleFormat::Bin, &output, layout, &metadata, 4096);
    ASSERT_TRUE(writer->Begin());
    const auto planar = Planar_Codes(2000, 0);
    bool failed = false;
    // The first block fills stdio's buffer; the flush after it fails.
    for (int i = 0; i < 50 && !failed; ++i) {
        // The thread writes on its own time, so a call may still succeed after the write that
        // dooms it was queued. The loop retries until either call reports the failure, up to 50
        // times with 20 ms between, about a second of waiting.
        failed = !writer->Scans_Write(planar.data(), 2000, 2000) || !writer->Flush_If_Due();
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last chance for the failure to surface, when none of the calls in the loop reported it.
    if (!failed) failed = !writer->End();
    EXPECT_TRUE(failed);
    // The failure must still be on record after the call that reported it, along with a reason the
    // caller can show.
    EXPECT_TRUE(writer->Failed());
    EXPECT_FALSE(writer->Error().empty());
    // Runs whether the failure came from the loop or from End, so Abandon has to work after
    // either. The output is not committed.
    writer->Abandon({});
}

}  // namespace
}  // namespace korvex::tool
