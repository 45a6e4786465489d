// SPDX-License-Identifier: MIT
#include "core/unit_exchange.h"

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

}  // namespace

StatusCode Transfer_Pair(platform::UsbInterface& usb, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail) {
    ExchangeDetail local;
    ExchangeDetail& out = detail != nullptr ? *detail : local;
    out = ExchangeDetail{};
    const platform::TransferResult written =
        usb.Bulk_Write(request, request_length, Transfer_Timeout_Ms(request_length));
    if (!written.ok()) return Transfer_Failed(usb, written, false, out);
    const platform::TransferResult read =
        usb.Bulk_Read(reply, reply_length, Transfer_Timeout_Ms(reply_length));
    out.reply_bytes = read.moved < reply_length ? read.moved : reply_length;
    out.reply_bytes_known = read.moved_known;
    if (!read.ok()) return Transfer_Failed(usb, read, true, out);
    return STATUS_OK;
}

StatusCode Unit_Exchange(UnitSlot& slot, const std::uint8_t* request,
                         std::size_t request_length, std::uint8_t* reply,
                         std::size_t reply_length, ExchangeDetail* detail) {
    if (detail != nullptr) *detail = ExchangeDetail{};
    if (!slot.io_lock.Acquire_Bounded()) return STATUS_TRANSFER_FAILED;
    IoLockHeld held(slot.io_lock, std::adopt_lock);
    if (slot.is_open.load() != 1 || slot.usb == nullptr) return STATUS_TRANSFER_FAILED;
    return Transfer_Pair(*slot.usb, request, request_length, reply, reply_length, detail);
}

}  // namespace korvex
