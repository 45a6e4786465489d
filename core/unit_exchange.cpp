// SPDX-License-Identifier: MIT
#include "core/unit_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/trace.h"

namespace korvex {

namespace {

using platform::TransferResult;
using platform::TransferStatus;
using Clock = std::chrono::steady_clock;

// Adds what a reset or a throw-away read took to the exchange's discarded
// bytes; false when the device has gone.
bool Discarded_Add(const TransferResult& result, ExchangeDetail& out) {
    out.gone = result.status == TransferStatus::GONE;
    out.discarded_bytes += result.moved;
    out.discarded_known = out.discarded_known && result.moved_known;
    return !out.gone;
}

// Reads the IN pipe until LATE_REPLY_QUIET_MS from now have passed with
// nothing coming, and throws away what came: a reply of the failed exchange
// that comes late. A read that is bringing bytes when the time is up is
// followed by a reset, whose drain takes the rest of that reply.
void Late_Reply_Wait(platform::UsbInterface& usb, ExchangeDetail& out) {
    const Clock::time_point began = Clock::now();
    const Clock::time_point end = began + std::chrono::milliseconds(LATE_REPLY_QUIET_MS);
    std::uint8_t chunk[platform::IN_PIPE_DRAIN_CHUNK_BYTES];
    bool came = false;
    for (Clock::time_point now = began; now < end; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        const TransferResult read = usb.Bulk_Read(
            chunk, sizeof chunk, static_cast<std::uint32_t>(std::max<decltype(left)>(left, 1)));
        // Quiet to the end (a timed-out read whose count the platform does
        // not know is taken as one that brought nothing, as in the drain).
        if (read.status == TransferStatus::TIMED_OUT && (read.moved == 0 || !read.moved_known))
            break;
        if (!Discarded_Add(read, out)) return;
        came = true;
        if (read.status == TransferStatus::FAILED) {
            out.discarded_known = false;
            break;
        }
    }
    if (came) {
        const TransferResult reset = usb.In_Pipe_Reset();
        if (Discarded_Add(reset, out) && !reset.ok()) out.discarded_known = false;
    }
}

// How the reply of a failed exchange stands.
enum class ReplySeen {
    NONE,         // nothing of it came: it may still come
    BEGUN,        // some of it came before the read gave up or failed
    ENDED_SHORT,  // it ended, short: it was this request's, or another's
};

// The exchange failed: a transfer did not end OK or the reply came short.
// Unless the device is gone, the IN pipe is brought back to rest (its drain
// takes the rest of a reply that was coming) and then, while a late reply
// may still come, kept quiet for LATE_REPLY_QUIET_MS before anything else is
// sent. One may still come when the request may have reached the unit and
// nothing of its reply has come, read or drained; and after a reply that
// ended short with bytes behind it (the pipe is out of step). When the reset
// cannot bring the pipe to rest, nothing it brings later can be placed: the
// count is reported unknown and no quiet time follows. After a failed write
// nothing of this exchange's reply was read, so bytes thrown away have no
// known place in it (the request may still have reached the unit): their
// count is reported as unknown.
StatusCode Exchange_Failed(platform::UsbInterface& usb, TransferStatus failed,
                           const TransferResult& written, ReplySeen seen, ExchangeDetail& out) {
    out.gone = failed == TransferStatus::GONE;
    if (out.gone) return STATUS_TRANSFER_FAILED;
    const Clock::time_point began = Clock::now();
    const TransferResult reset = usb.In_Pipe_Reset();
    if (!Discarded_Add(reset, out)) return STATUS_TRANSFER_FAILED;
    if (!reset.ok()) {
        out.discarded_known = false;
    } else {
        const bool drained = reset.moved > 0;
        const bool sent = written.ok() || written.moved > 0 || !written.moved_known;
        const bool may_come =
            seen == ReplySeen::ENDED_SHORT ? drained : sent && seen == ReplySeen::NONE && !drained;
        if (may_come) Late_Reply_Wait(usb, out);
        if (out.gone) return STATUS_TRANSFER_FAILED;
    }
    if (!written.ok() && out.discarded_bytes > 0) out.discarded_known = false;
    out.quiet_wait = Clock::now() - began;
    return STATUS_TRANSFER_FAILED;
}

StatusCode Pair_Run(platform::UsbInterface& usb, const std::uint8_t* request,
                    std::size_t request_length, std::uint8_t* reply, std::size_t reply_length,
                    ExchangeDetail& out) {
    const TransferResult written =
        usb.Bulk_Write(request, request_length, Transfer_Timeout_Ms(request_length));
    out.written_bytes = written.moved;
    if (!written.ok()) return Exchange_Failed(usb, written.status, written, ReplySeen::NONE, out);
    const TransferResult read =
        usb.Bulk_Read(reply, reply_length, Transfer_Timeout_Ms(reply_length));
    out.reply_bytes = read.moved < reply_length ? read.moved : reply_length;
    out.reply_bytes_known = read.moved_known;
    if (!read.ok()) {
        const bool begun = read.moved_known && read.moved > 0;
        return Exchange_Failed(usb, read.status, written,
                               begun ? ReplySeen::BEGUN : ReplySeen::NONE, out);
    }
    if (out.reply_bytes < reply_length) {
        // The reset's drain is the cross-check: a reply of another exchange
        // taken as this one's has this one's right behind it.
        out.reply_short = true;
        return Exchange_Failed(usb, TransferStatus::FAILED, written, ReplySeen::ENDED_SHORT, out);
    }
    return STATUS_OK;
}

std::uint32_t Bytes_32(std::size_t n) {
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace

StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply, std::size_t reply_length,
                         ExchangeDetail* detail, std::int16_t trace_unit) {
    ExchangeDetail local;
    ExchangeDetail& out = detail != nullptr ? *detail : local;
    out = ExchangeDetail{};
    if (!Trace_Active()) return Pair_Run(usb, request, request_length, reply, reply_length, out);

    // Taken first: the reply may overwrite the request.
    const std::uint8_t command = request_length > 0 ? request[0] : 0;
    const auto wall = std::chrono::system_clock::now();
    const auto began = std::chrono::steady_clock::now();
    const StatusCode status = Pair_Run(usb, request, request_length, reply, reply_length, out);
    const auto took = std::chrono::steady_clock::now() - began;
    KorvexTraceRecord record{};
    record.unit_id = trace_unit;
    record.command = command;
    record.reply_bytes_known = out.reply_bytes_known ? 1 : 0;
    record.status = status;
    record.gone = out.gone ? 1 : 0;
    record.request_bytes = Bytes_32(request_length);
    record.written_bytes = Bytes_32(out.written_bytes);
    record.reply_bytes_asked = Bytes_32(reply_length);
    record.reply_bytes = Bytes_32(out.reply_bytes);
    record.discarded_bytes = Bytes_32(out.discarded_bytes);
    record.start_time_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    record.duration_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    Trace_Emit(record);
    return status;
}

StatusCode Unit_Exchange(UnitSlot& slot, const std::uint8_t* request, std::size_t request_length,
                         std::uint8_t* reply, std::size_t reply_length, ExchangeDetail* detail) {
    if (detail != nullptr) *detail = ExchangeDetail{};
    if (!slot.io_lock.Acquire_Bounded()) return STATUS_TRANSFER_FAILED;
    IoLockHeld held(slot.io_lock, std::adopt_lock);
    if (slot.is_open.load() != 1 || slot.usb == nullptr) return STATUS_TRANSFER_FAILED;
    return Transfer_Pair(*slot.usb, request, request_length, reply, reply_length, detail,
                         slot.unit_id);
}

}  // namespace korvex
