// SPDX-License-Identifier: MIT
#include "core/unit_exchange.h"

#include <chrono>
#include <cstdint>

#include "core/trace.h"

namespace korvex {

namespace {

// A transfer of the pair did not end OK: unless the device is gone, the IN
// pipe is brought back to rest before anything else is sent. After a failed
// write nothing of this exchange's reply was read, so bytes the reset throws
// away have no known place in it (the request may still have reached the
// unit): their count is reported as unknown.
StatusCode Transfer_Failed(platform::UsbInterface& usb, const platform::TransferResult& failed,
                           bool reply_begun, ExchangeDetail& out) {
    out.gone = failed.status == platform::TransferStatus::GONE;
    if (out.gone) return STATUS_TRANSFER_FAILED;
    const platform::TransferResult reset = usb.In_Pipe_Reset();
    out.gone = reset.status == platform::TransferStatus::GONE;
    out.discarded_bytes = reset.moved;
    out.discarded_known = reset.ok() && reset.moved_known && (reply_begun || reset.moved == 0);
    return STATUS_TRANSFER_FAILED;
}

StatusCode Pair_Run(platform::UsbInterface& usb, const std::uint8_t* request,
                    std::size_t request_length, std::uint8_t* reply, std::size_t reply_length,
                    ExchangeDetail& out) {
    const platform::TransferResult written =
        usb.Bulk_Write(request, request_length, Transfer_Timeout_Ms(request_length));
    out.written_bytes = written.moved;
    if (!written.ok()) return Transfer_Failed(usb, written, false, out);
    const platform::TransferResult read =
        usb.Bulk_Read(reply, reply_length, Transfer_Timeout_Ms(reply_length));
    out.reply_bytes = read.moved < reply_length ? read.moved : reply_length;
    out.reply_bytes_known = read.moved_known;
    if (!read.ok()) return Transfer_Failed(usb, read, true, out);
    return STATUS_OK;
}

std::uint32_t Bytes_32(std::size_t n) {
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace

StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail,
                         std::int16_t trace_unit) {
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

StatusCode Unit_Exchange(UnitSlot& slot, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail) {
    if (detail != nullptr) *detail = ExchangeDetail{};
    if (!slot.io_lock.Acquire_Bounded()) return STATUS_TRANSFER_FAILED;
    IoLockHeld held(slot.io_lock, std::adopt_lock);
    if (slot.is_open.load() != 1 || slot.usb == nullptr) return STATUS_TRANSFER_FAILED;
    return Transfer_Pair(*slot.usb, request, request_length, reply, reply_length, detail,
                         slot.unit_id);
}

}  // namespace korvex
