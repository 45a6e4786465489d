// SPDX-License-Identifier: MIT
// The tool's writers beside plain references that write the same data the
// same way, in the same run, 16 positions of sine-like codes in blocks of
// 4096 scans, into files in a temporary folder:
//   BM_RecordBin       one unit's stream over ZeroMQ (loopback TCP) through
//                      the recorder's path (subscriber, sink, writer thread,
//                      bin) / a plain SUB socket and fwrite of the bodies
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
#include <utility>
#include <vector>

#include "output_file.h"
#include "recording_metadata.h"
#include "sample_writer.h"
#include "writer_thread.h"

#ifdef KORVEX_BENCH_STREAM
#include <atomic>
#include <iterator>
#include <span>
#include <thread>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "recording_sink.h"
#include "stream_messages.h"
#include "subscriber.h"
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
// One unit's stream over ZeroMQ on loopback TCP, published from a thread of
// this process as fast as the subscriber takes it: the metadata once a
// subscription comes, then the same block's body for ever, each with a
// header of its own. The socket never drops (back pressure instead), so
// that what a subscriber's loop measures is how fast it takes messages.
class BenchPublisher {
public:
    // Messages queued on either side at most: the same for the tool and the
    // reference, and memory bounded however far the publisher is ahead.
    static constexpr int STREAM_HWM = 64;

    explicit BenchPublisher(std::vector<uint8_t> body)
        : body_(std::move(body)), socket_(context_, zmq::socket_type::xpub) {
        socket_.set(zmq::sockopt::sndhwm, STREAM_HWM);
        socket_.set(zmq::sockopt::xpub_nodrop, true);
        socket_.set(zmq::sockopt::linger, 0);
        socket_.bind("tcp://127.0.0.1:*");
        endpoint_ = socket_.get(zmq::sockopt::last_endpoint);
        thread_ = std::thread([this] { Run(); });
    }
    ~BenchPublisher() {
        stop_ = true;
        thread_.join();
    }
    BenchPublisher(const BenchPublisher&) = delete;
    BenchPublisher& operator=(const BenchPublisher&) = delete;
    BenchPublisher(BenchPublisher&&) = delete;
    BenchPublisher& operator=(BenchPublisher&&) = delete;

    const std::string& Endpoint() const { return endpoint_; }

private:
    // False once stopped before the message could go.
    bool Send(const stream::Header& header, std::span<const uint8_t> body) {
        const std::string topic = stream::Topic_Of(header.unit_id);
        const auto head = stream::Header_Encode(header);
        while (!stop_) {
            zmq::pollitem_t item{socket_.handle(), 0, ZMQ_POLLOUT, 0};
            zmq::poll(&item, 1, std::chrono::milliseconds(20));
            if ((item.revents & ZMQ_POLLOUT) == 0) continue;
            // A multipart message goes whole or not at all: only its first
            // frame can find no room.
            if (!socket_.send(zmq::buffer(topic),
                              zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
                continue;
            }
            socket_.send(zmq::buffer(head), zmq::send_flags::sndmore);
            socket_.send(zmq::buffer(body.data(), body.size()), zmq::send_flags::none);
            return true;
        }
        return false;
    }

    void Run() {
        zmq::message_t subscription;
        while (!stop_) {
            if (socket_.recv(subscription, zmq::recv_flags::dontwait)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stream::Header header;
        header.session = 1;
        header.positions = POSITIONS;
        header.kind = stream::MessageKind::Metadata;
        header.flags = stream::FLAG_SESSION_START;
        const std::string metadata = "{}";
        if (!Send(header, {reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size()})) {
            return;
        }
        header.kind = stream::MessageKind::Block;
        header.flags = 0;
        header.scan_count = SCANS;
        while (Send(header, body_)) {
            header.sequence += 1;
            header.first_scan += SCANS;
        }
    }

    std::vector<uint8_t> body_;
    zmq::context_t context_{1};
    zmq::socket_t socket_;
    std::string endpoint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The rows of a block as a stream's body (little-endian on this host).
std::vector<uint8_t> Body_Make() {
    const auto rows = Rows_Make(0);
    std::vector<uint8_t> body(rows.size() * 2);
    std::memcpy(body.data(), rows.data(), body.size());
    return body;
}

// The recorder's path: the tool's subscriber, a recording's sink, the
// writer thread and the bin writer, as record runs them for one unit.
void BM_RecordBin_Tool(benchmark::State& state) {
    const BenchPublisher publisher(Body_Make());
    stream::Subscriber::Options options;
    options.receive_hwm = BenchPublisher::STREAM_HWM;
    auto subscriber = stream::Subscriber_Open({publisher.Endpoint()}, options);
    recording::RecordingMetadata metadata = Metadata_Make();
    OutputFile output;
    std::string error;
    if (!output.Open(NULL_DEVICE, true, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto writer =
        Writer_Thread_Make(SampleFormat::Bin, &output, Layout_Make(false, false), &metadata);
    RecordingSink sink(POSITIONS, writer.get(), &metadata);
    writer->Begin();
    // One event taken as record takes it; true for a block.
    const auto take = [&](bool block_only) {
        auto event = subscriber->Next(std::chrono::seconds(5));
        std::string reason;
        if (!event || (block_only && event->kind != stream::Event::Kind::Block)) {
            state.SkipWithError("the stream stopped or changed");
            return false;
        }
        const bool block = event->kind == stream::Event::Kind::Block;
        if (sink.Take(*event, &reason) != RecordingSink::Outcome::Taken ||
            !writer->Flush_If_Due()) {
            state.SkipWithError(reason.empty() ? writer->Error().c_str() : reason.c_str());
            return false;
        }
        return block;
    };
    // The metadata, then the first block: the time starts there.
    if (!take(false) && (state.error_occurred() || !take(false))) {
        if (!state.error_occurred()) state.SkipWithError("no block came");
        return;
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!take(true)) return;
    }
    if (!writer->End()) state.SkipWithError(writer->Error().c_str());
    Report(state, start, Clock::now());
    output.Commit(&error);
}
BENCHMARK(BM_RecordBin_Tool)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A plain SUB socket with the same queue, each block's body written as it
// came.
void BM_RecordBin_Plain(benchmark::State& state) {
    const BenchPublisher publisher(Body_Make());
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::sub);
    socket.set(zmq::sockopt::rcvhwm, BenchPublisher::STREAM_HWM);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::subscribe, stream::TOPIC_PREFIX);
    socket.connect(publisher.Endpoint());
    std::FILE* file = std::fopen(NULL_DEVICE, "wb");
    std::vector<zmq::message_t> frames;
    const auto receive = [&] {
        frames.clear();
        return zmq::recv_multipart(socket, std::back_inserter(frames)).value_or(0) == 3;
    };
    // The metadata, then the first block: the time starts there.
    const bool started = receive() && receive();
    if (started) std::fwrite(frames[2].data(), 1, frames[2].size(), file);
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (!started || !receive()) {
            state.SkipWithError("the stream stopped");
            break;
        }
        std::fwrite(frames[2].data(), 1, frames[2].size(), file);
    }
    std::fclose(file);
    Report(state, start, Clock::now());
}
BENCHMARK(BM_RecordBin_Plain)->UseRealTime()->Unit(benchmark::kMicrosecond);
#endif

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
