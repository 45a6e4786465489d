// SPDX-License-Identifier: MIT
#include "writer_thread.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console.h"

namespace korvex::tool {
namespace {

// How long the thread waits for a block before it looks whether a flush is
// due: well within the flush period.
constexpr auto IDLE_STEP = RECORDING_FLUSH_PERIOD / 5;

// Written blocks' memory kept for the next blocks.
constexpr std::size_t SPARE_MOST = 4;

// One block as the caller gave it, copied.
struct QueuedBlock {
    std::vector<int16_t> codes;  // planar (block length `scans`) or rows
    int32_t scans = 0;
    bool rows = false;
    int64_t trigger_index = -1;
    std::optional<int64_t> time_origin;
    std::optional<recording::RecordingMetadata> metadata;  // when it changed hands
    uint64_t flush_ticket = 0;  // not 0: no scans, put what precedes on disk (Flush_Written)
};

class WriterThread final : public SampleWriter {
public:
    WriterThread(SampleFormat format, OutputFile* output, const RecordingLayout& layout,
                 const recording::RecordingMetadata* metadata, std::size_t queue_values)
        : SampleWriter(output, layout, metadata), shown_(*metadata), most_(queue_values) {
        inner_ = Sample_Writer_Make(format, output, layout, &shown_);
    }

    // Without End (the run failed): what is queued is not written.
    ~WriterThread() override { Thread_Stop(true); }

    bool Begin() override {
        shown_ = *metadata_;
        if (!inner_->Begin()) return Inner_Failed();
        thread_ = std::thread([this] { Thread_Run(); });
        return true;
    }

    bool Scans_Write(const int16_t* codes, int32_t block_length, int32_t delivered) override {
        QueuedBlock block = Spare_Take();
        block.scans = delivered;
        block.codes.resize(static_cast<std::size_t>(delivered) * positions_);
        for (int k = 0; k < positions_; ++k) {
            std::memcpy(block.codes.data() + static_cast<std::size_t>(k) * delivered,
                        codes + static_cast<std::size_t>(k) * block_length,
                        static_cast<std::size_t>(delivered) * sizeof(int16_t));
        }
        return Queue_Put(std::move(block));
    }

    bool Rows_Write(std::span<const int16_t> rows) override {
        QueuedBlock block = Spare_Take();
        block.scans = positions_ == 0 ? 0 : static_cast<int32_t>(rows.size() / positions_);
        block.rows = true;
        block.codes.assign(rows.begin(), rows.end());
        return Queue_Put(std::move(block));
    }

    void Time_Origin_Set(int64_t row) override { time_origin_ = row; }

    // A recorder acknowledges what this returns true for: it waits until the
    // thread has written and flushed every block queued before it.
    bool Flush_Written() override {
        QueuedBlock barrier;
        std::unique_lock lock(mutex_);
        if (failed_) return Failure_Take();
        if (!thread_.joinable()) return inner_->Flush_Written();
        barrier.flush_ticket = ++flush_asked_;
        const uint64_t ticket = barrier.flush_ticket;
        queue_.push_back(std::move(barrier));
        lock.unlock();
        work_.notify_one();
        lock.lock();
        room_.wait(lock, [&] { return failed_ || flush_done_ >= ticket; });
        return !failed_ || Failure_Take();
    }

    bool Flush_If_Due() override {
        const std::lock_guard lock(mutex_);
        return !failed_ || Failure_Take();
    }

    bool End() override {
        Thread_Stop(false);
        if (failed_) return Failure_Take();
        shown_ = *metadata_;
        inner_->Trigger_Index_Set(trigger_index_);
        if (time_origin_) inner_->Time_Origin_Set(*time_origin_);
        if (!inner_->End()) return Inner_Failed();
        scans_written_ = inner_->Scans_Written();
        return true;
    }

    void Abandon(const std::vector<recording::MetadataField>& fields) override {
        Thread_Stop(true);
        inner_->Abandon(fields);
    }

private:
    // A block whose codes' memory a written block leaves behind: blocks of
    // one size come without a fresh allocation (and its page faults).
    QueuedBlock Spare_Take() {
        QueuedBlock block;
        const std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            block.codes = std::move(spare_.back());
            spare_.pop_back();
        }
        return block;
    }

    bool Queue_Put(QueuedBlock block) {
        block.trigger_index = trigger_index_;
        block.time_origin = time_origin_;
        const auto now = std::chrono::steady_clock::now();
        if (now - shown_at_ >= METADATA_STEP) {
            block.metadata = *metadata_;
            shown_at_ = now;
        }
        std::unique_lock lock(mutex_);
        if (failed_) return Failure_Take();
        if (queued_ + block.codes.size() > most_ && !queue_.empty()) {
            if (!behind_said_) {
                behind_said_ = true;
                Console_Warning("the writer cannot keep up with the scans: they wait where they "
                                "come from, which overflows if it goes on (a slower rate, "
                                "another format or a faster disk avoids it)");
            }
            room_.wait(lock, [&] {
                return failed_ || queued_ + block.codes.size() <= most_ || queue_.empty();
            });
            if (failed_) return Failure_Take();
        }
        queued_ += block.codes.size();
        queue_.push_back(std::move(block));
        lock.unlock();
        work_.notify_one();
        return true;
    }

    void Thread_Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait_for(lock, IDLE_STEP, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty()) {
                if (stopping_) return;
                lock.unlock();
                const bool ok = failed_ || inner_->Flush_If_Due();
                lock.lock();
                if (!ok) failed_ = true;
                continue;
            }
            QueuedBlock block = std::move(queue_.front());
            queue_.pop_front();
            queued_ -= block.codes.size();
            const bool skip = failed_;
            lock.unlock();
            room_.notify_one();
            const bool ok = skip || Block_Write(block);
            lock.lock();
            if (spare_.size() < SPARE_MOST) spare_.push_back(std::move(block.codes));
            if (!ok) failed_ = true;
            if (block.flush_ticket != 0) flush_done_ = block.flush_ticket;
            // Room, a flush done or a failure: the caller may wait for any.
            if (!ok || block.flush_ticket != 0) room_.notify_all();
        }
    }

    // On the writer's thread.
    bool Block_Write(const QueuedBlock& block) {
        if (block.flush_ticket != 0) return inner_->Flush_Written();
        if (block.metadata) shown_ = *block.metadata;
        if (block.time_origin) inner_->Time_Origin_Set(*block.time_origin);
        inner_->Trigger_Index_Set(block.trigger_index);
        if (block.rows) return inner_->Rows_Write(block.codes);
        return inner_->Scans_Write(block.codes.data(), block.scans, block.scans);
    }

    // Ends the thread once it has written what is queued, or at once when
    // `discard`.
    void Thread_Stop(bool discard) {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            if (discard) {
                queue_.clear();
                queued_ = 0;
            }
        }
        work_.notify_one();
        thread_.join();
    }

    // After the inner writer failed, with the mutex held or the thread ended:
    // its error and what it wrote become this writer's.
    bool Failure_Take() {
        error_ = inner_->Error();
        scans_written_ = inner_->Scans_Written();
        return false;
    }

    bool Inner_Failed() {
        failed_ = true;
        return Failure_Take();
    }

    recording::RecordingMetadata shown_;  // what the inner writer reads
    std::unique_ptr<SampleWriter> inner_;
    std::size_t most_;
    std::chrono::steady_clock::time_point shown_at_{};
    bool behind_said_ = false;

    std::mutex mutex_;
    std::condition_variable work_;  // a block queued, or the end
    std::condition_variable room_;  // a block taken, or a failure
    std::deque<QueuedBlock> queue_;
    std::vector<std::vector<int16_t>> spare_;
    std::size_t queued_ = 0;  // codes in queue_
    bool stopping_ = false;
    bool failed_ = false;
    uint64_t flush_asked_ = 0;  // the last Flush_Written's ticket
    uint64_t flush_done_ = 0;   // the last ticket the thread has flushed
    std::thread thread_;
};

}  // namespace

std::unique_ptr<SampleWriter> Writer_Thread_Make(SampleFormat format, OutputFile* output,
                                                 const RecordingLayout& layout,
                                                 const recording::RecordingMetadata* metadata,
                                                 std::size_t queue_values) {
    return std::make_unique<WriterThread>(format, output, layout, metadata, queue_values);
}

}  // namespace korvex::tool
