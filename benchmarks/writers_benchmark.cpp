// SPDX-License-Identifier: MIT
// The tool's writers beside plain references that write the same data the
// same way, in the same run, 16 positions of sine-like codes in blocks of
// 4096 scans, into files in a temporary folder:
//   BM_RecordBin       a stream block's body through the recorder's path
//                      (decode, sink, writer thread, bin) / fwrite of bodies
//   BM_Hdf5            the h5 writer, codes and float64 volts / codes alone /
//                      libhdf5 with the same layout and filters (plain)
//   BM_CsvVolts        the csv writer in volts / a to_chars writer whose
//                      bytes are the same
// Each reports ns_per_value: wall time per value, with whatever a writer's
// thread still had to write when the loop ended. scripts/run-benchmarks
// prints each beside its reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "output_file.h"
#include "recording_metadata.h"
#include "sample_writer.h"
#include "writer_thread.h"

#ifdef KORVEX_BENCH_STREAM
#include "recording_sink.h"
#include "stream_messages.h"
#include "stream_reader.h"
#endif
#ifdef KORVEX_BENCH_HDF5
#include <hdf5.h>

#include "hdf5_writer.h"
#endif

namespace korvex::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int POSITIONS = 16;
constexpr int32_t SCANS = 4096;
constexpr std::size_t VALUES = static_cast<std::size_t>(POSITIONS) * SCANS;
// Where bin and csv go, the tool's and the references' alike: what is
// measured is the path to the stream, not the disk.
constexpr const char* NULL_DEVICE = "/dev/null";

// HDF5 files need a file: a folder of this run's own, removed at the end.
struct BenchDir {
    BenchDir() {
        const auto stamp = Clock::now().time_since_epoch().count();
        path = std::filesystem::temp_directory_path() /
               ("korvex-writers-bench-" + std::to_string(stamp));
        std::filesystem::create_directories(path);
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

const std::filesystem::path& Bench_Dir() {
    static const BenchDir dir;
    return dir.path;
}

// A block as rows (scan s, position k at s * POSITIONS + k).
std::vector<int16_t> Rows_Make(int32_t first) {
    std::vector<int16_t> rows(VALUES);
    for (int32_t s = 0; s < SCANS; ++s) {
        for (int k = 0; k < POSITIONS; ++k) {
            const double phase = (first + s) * 0.001 * (k + 1);
            rows[static_cast<std::size_t>(s) * POSITIONS + k] =
                static_cast<int16_t>(2048 + std::lround(1800 * std::sin(phase)) + (s * 7 + k) % 5);
        }
    }
    return rows;
}

std::vector<int16_t> Planar_Of(const std::vector<int16_t>& rows) {
    std::vector<int16_t> planar(VALUES);
    for (int32_t s = 0; s < SCANS; ++s) {
        for (int k = 0; k < POSITIONS; ++k) {
            planar[static_cast<std::size_t>(k) * SCANS + s] =
                rows[static_cast<std::size_t>(s) * POSITIONS + k];
        }
    }
    return planar;
}

RecordingLayout Layout_Make(bool volts, bool spans) {
    RecordingLayout layout;
    for (int k = 0; k < POSITIONS; ++k) {
        if (spans) layout.spans.push_back({0, "±10.24 V", -10.24, 10.235});
        layout.column_names.push_back(
            Column_Name(k, 0, spans ? &layout.spans.back() : nullptr, volts));
    }
    layout.volts = volts;
    layout.interval_us = 2;
    return layout;
}

// The positions' keys, as every recording has them.
recording::RecordingMetadata Metadata_Make() {
    recording::RecordingMetadata metadata;
    for (int k = 0; k < POSITIONS; ++k)
        metadata.positions.push_back({k, 0, "±10.24 V", -10.24, 10.235});
    return metadata;
}

void Report(benchmark::State& state, Clock::time_point start, Clock::time_point end) {
    const double values = static_cast<double>(state.iterations()) * VALUES;
    state.counters["ns_per_value"] =
        std::chrono::duration<double, std::nano>(end - start).count() / values;
}

// A tool writer fed `feed(writer, block)` per iteration, ended after the loop.
template <typename Feed>
void Tool_Run(benchmark::State& state, SampleFormat format, const RecordingLayout& layout,
              bool threaded, const char* name, Feed feed) {
    recording::RecordingMetadata metadata = Metadata_Make();
    OutputFile output;
    std::string error;
    const std::string path =
        format == SampleFormat::Hdf5 ? (Bench_Dir() / name).string() : NULL_DEVICE;
    const bool opened = format == SampleFormat::Hdf5 ? output.Reserve(path, &error)
                                                     : output.Open(path, true, &error);
    if (!opened) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto writer = threaded ? Writer_Thread_Make(format, &output, layout, &metadata)
                           : Sample_Writer_Make(format, &output, layout, &metadata);
    if (!writer->Begin()) {
        state.SkipWithError(writer->Error().c_str());
        return;
    }
    writer->Trigger_Index_Set(0);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!feed(writer.get())) {
            state.SkipWithError(writer->Error().c_str());
            return;
        }
    }
    if (!writer->End()) state.SkipWithError(writer->Error().c_str());
    Report(state, start, Clock::now());
    output.Commit(&error);
}

#ifdef KORVEX_BENCH_STREAM
// The rows of a block as a stream's body (little-endian on this host).
void BM_RecordBin_Tool(benchmark::State& state) {
    const auto rows = Rows_Make(0);
    std::vector<uint8_t> body(rows.size() * 2);
    std::memcpy(body.data(), rows.data(), body.size());
    recording::RecordingMetadata metadata = Metadata_Make();
    OutputFile output;
    std::string error;
    if (!output.Open(NULL_DEVICE, true, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const RecordingLayout layout = Layout_Make(false, false);
    auto writer = Writer_Thread_Make(SampleFormat::Bin, &output, layout, &metadata);
    RecordingSink sink(POSITIONS, writer.get(), &metadata);
    writer->Begin();
    stream::Header header;
    header.positions = POSITIONS;
    header.scan_count = SCANS;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        auto codes = stream::Codes_Decode(header, body, &error);
        stream::Event event;
        event.kind = stream::Event::Kind::Block;
        event.header = header;
        event.codes = std::move(*codes);
        std::string reason;
        if (sink.Take(event, &reason) != RecordingSink::Outcome::Taken) {
            state.SkipWithError(reason.c_str());
            return;
        }
        header.first_scan += SCANS;
        header.sequence += 1;
    }
    writer->End();
    Report(state, start, Clock::now());
    output.Commit(&error);
}
BENCHMARK(BM_RecordBin_Tool)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

// Each body copied out of its message, as a subscriber's receive does, and
// written as it is.
void BM_RecordBin_Plain(benchmark::State& state) {
    const auto rows = Rows_Make(0);
    std::vector<int16_t> received(rows.size());
    std::FILE* file = std::fopen(NULL_DEVICE, "wb");
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        std::memcpy(received.data(), rows.data(), rows.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(received.data());
        std::fwrite(received.data(), sizeof(int16_t), received.size(), file);
    }
    std::fclose(file);
    Report(state, start, Clock::now());
}
BENCHMARK(BM_RecordBin_Plain)->UseRealTime()->Unit(benchmark::kMicrosecond);

#ifdef KORVEX_BENCH_HDF5
// Acquire's path: planar blocks through the writer thread.
void Hdf5_Tool(benchmark::State& state, bool spans, const char* name) {
    const auto planar = Planar_Of(Rows_Make(0));
    Tool_Run(
        state, SampleFormat::Hdf5, Layout_Make(false, spans), true, name,
        [&](SampleWriter* writer) { return writer->Scans_Write(planar.data(), SCANS, SCANS); });
}
void BM_Hdf5_Volts(benchmark::State& state) { Hdf5_Tool(state, true, "volts.h5"); }
void BM_Hdf5_Codes(benchmark::State& state) { Hdf5_Tool(state, false, "codes.h5"); }
BENCHMARK(BM_Hdf5_Volts)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hdf5_Codes)->UseRealTime()->Unit(benchmark::kMicrosecond);

// libhdf5 alone with the writer's layout and filters: rows and volts
// computed in a plain loop, appended, flushed every 128 blocks.
void BM_Hdf5_Plain(benchmark::State& state) {
    const auto rows = Rows_Make(0);
    std::vector<double> volts(VALUES);
    recording::Hdf5Writer file;
    std::string error;
    if (!file.Open(Bench_Dir() / "plain.h5", POSITIONS, true, recording::HDF5_CHUNK_SCANS,
                   &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Clock::time_point start = Clock::now();
    int64_t block = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < VALUES; ++i) volts[i] = -10.24 + rows[i] * (20.475 / 4095);
        file.Append(rows.data(), volts.data(), SCANS, &error);
        if (++block % 128 == 0) file.Flush(&error);
    }
    file.Close(&error);
    Report(state, start, Clock::now());
}
BENCHMARK(BM_Hdf5_Plain)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

void BM_CsvVolts_Tool(benchmark::State& state) {
    const auto planar = Planar_Of(Rows_Make(0));
    Tool_Run(
        state, SampleFormat::Csv, Layout_Make(true, true), false, "volts.csv",
        [&](SampleWriter* writer) { return writer->Scans_Write(planar.data(), SCANS, SCANS); });
}
BENCHMARK(BM_CsvVolts_Tool)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same rows with to_chars into one buffer: the index, the time, the
// trigger flag and the volts, each as the csv writer writes it.
void BM_CsvVolts_Plain(benchmark::State& state) {
    const auto rows = Rows_Make(0);
    std::FILE* file = std::fopen(NULL_DEVICE, "wb");
    std::vector<char> text(VALUES * 40);
    const auto number = [](char* at, double value) {
        const double magnitude = std::fabs(value);
        const bool plain = magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e15);
        char* end = plain ? std::to_chars(at, at + 30, value, std::chars_format::fixed).ptr
                          : std::to_chars(at, at + 30, value).ptr;
        if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
            *end++ = '.';
            *end++ = '0';
        }
        return end;
    };
    const Clock::time_point start = Clock::now();
    int64_t index = 0;
    for (auto _ : state) {
        char* at = text.data();
        for (int32_t s = 0; s < SCANS; ++s, ++index) {
            at = std::to_chars(at, at + 20, index).ptr;
            *at++ = ',';
            at = number(at, static_cast<double>(index * 2) / 1e6);
            *at++ = ',';
            *at++ = index == 0 ? '1' : '0';
            for (int k = 0; k < POSITIONS; ++k) {
                *at++ = ',';
                at = number(at, -10.24 + rows[static_cast<std::size_t>(s) * POSITIONS + k] *
                                             (10.235 - -10.24) / 4095);
            }
            *at++ = '\n';
        }
        std::fwrite(text.data(), 1, static_cast<std::size_t>(at - text.data()), file);
    }
    std::fclose(file);
    Report(state, start, Clock::now());
}
BENCHMARK(BM_CsvVolts_Plain)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::tool
