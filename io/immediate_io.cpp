// SPDX-License-Identifier: MIT
// Immediate I/O: the digital ports and the single conversion, one exchange
// each. The digital ports work while an acquisition runs (their exchanges
// interleave with the worker's); the single conversion does not.
//
//   CMD_PIO_WRITE       request 20 vv (value 0..3)    reply 1 byte, not examined
//   CMD_PIO_READ        request 10                    reply the input port, 8 bits
//   CMD_SINGLE_CONVERT  request 70 cc (channel code)  reply raw word, high byte first
//
// A reply of the wrong length fails the exchange (Unit_Exchange), so the
// bytes the unit did not send are never handed out as a reading. A null
// out-pointer answers STATUS_BAD_PARAMETER.
#include "calibration/calibration.h"
#include "core/channel_code.h"
#include "core/export_guard.h"
#include "core/unit_exchange.h"

namespace korvex {
namespace {

StatusCode Pio_Write(std::int16_t unit_id, std::uint8_t value) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (value > 3) return STATUS_BAD_PARAMETER;
    std::uint8_t message[2] = {CMD_PIO_WRITE, value};
    return Unit_Exchange(*slot, message, sizeof message, message, 1);
}

StatusCode Pio_Read(std::int16_t unit_id, std::uint8_t* value) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (value == nullptr) return STATUS_BAD_PARAMETER;
    std::uint8_t message[1] = {CMD_PIO_READ};
    const StatusCode status = Unit_Exchange(*slot, message, sizeof message, message, 1);
    if (status != STATUS_OK) return status;
    *value = message[0];
    return STATUS_OK;
}

StatusCode Single_Sample(std::int16_t unit_id, std::uint8_t channel, std::uint8_t range,
                         std::int16_t* code) {
    UnitSlot* slot = Slot_Open_Find(unit_id);
    if (slot == nullptr) return STATUS_NOT_OPEN;
    if (channel > 15) return STATUS_BAD_PARAMETER;
    if (range > 13) return STATUS_BAD_PARAMETER;
    if (slot->running.load() != 0) return STATUS_BUSY;
    if (code == nullptr) return STATUS_BAD_PARAMETER;
    std::uint8_t message[2] = {CMD_SINGLE_CONVERT, Channel_Code(channel, range)};
    const StatusCode status = Unit_Exchange(*slot, message, sizeof message, message, 2);
    if (status != STATUS_OK) return status;
    const std::uint16_t word = static_cast<std::uint16_t>(message[0] << 8 | message[1]);
    *code = Code_Convert(*slot, range, word);
    return STATUS_OK;
}

}  // namespace
}  // namespace korvex

extern "C" KORVEX_API uint16_t Korvex_Pio_Write(int16_t unit_id, uint8_t value) {
    return korvex::Export_Guard([&] { return korvex::Pio_Write(unit_id, value); });
}

extern "C" KORVEX_API uint16_t Korvex_Pio_Read(int16_t unit_id, uint8_t* value) {
    return korvex::Export_Guard([&] { return korvex::Pio_Read(unit_id, value); });
}

extern "C" KORVEX_API uint16_t Korvex_Single_Sample(int16_t unit_id, uint8_t channel, uint8_t range,
                                                    int16_t* code) {
    return korvex::Export_Guard(
        [&] { return korvex::Single_Sample(unit_id, channel, range, code); });
}
