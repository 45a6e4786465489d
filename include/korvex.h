/* SPDX-License-Identifier: MIT */
/**
 * @file
 * korvex.h - access library for the Korvex USB analogue-input unit.
 *
 * Plain C interface (C99 or later, or C++). Every function takes the unit ID
 * (0 to 15, the ID set on the unit) first and, except Korvex_Device_Close,
 * returns a status code: KORVEX_STATUS_OK (0) on success. Out-arguments are
 * written only on success. Any thread may call any function.
 *
 * The status codes carry a KORVEX_ prefix because <windows.h> already defines
 * macros such as STATUS_NO_MEMORY; the values are those of the unit's
 * documented interface and never change.
 */
#ifndef KORVEX_H
#define KORVEX_H

#include <stddef.h>
#include <stdint.h>

/* Nested directives indented after the hash, as written. */
/* clang-format off */
/** @def KORVEX_API
 * Marks a function the library exports (on Windows dllexport while the
 * library is built, dllimport for its users). */
#if defined(_WIN32)
#  if defined(KORVEX_BUILDING_LIBRARY)
#    define KORVEX_API __declspec(dllexport)
#  else
#    define KORVEX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KORVEX_API __attribute__((visibility("default")))
#else
#  define KORVEX_API
#endif
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/** The one table of status codes: X(name, value, text). */
#define KORVEX_STATUS_TABLE(X)                                     \
    X(OK, 0, "success")                                            \
    X(BAD_ID, 1, "unit ID above 15")                               \
    X(ALREADY_OPEN, 3, "unit already open")                        \
    X(TOO_MANY_UNITS, 4, "more than 16 unit interfaces present")   \
    X(OPEN_FAILED, 5, "unit interface failed to open")             \
    X(NOT_FOUND, 6, "no unit answered with this ID")               \
    X(NOT_OPEN, 7, "unit not open")                                \
    X(BAD_PARAMETER, 8, "argument out of range")                   \
    X(TRANSFER_FAILED, 9, "transfer to or from the unit failed")   \
    X(NO_MEMORY, 10, "acquisition buffers could not be allocated") \
    X(BUSY, 11, "acquisition is running")                          \
    X(NOT_PREPARED, 12, "no acquisition buffers exist")            \
    X(TIMED_OUT, 20, "the wait timed out")                         \
    X(ENDED, 21, "the acquisition has ended")                      \
    X(WORKER_TIMEOUT, 99, "acquisition worker did not end in time")

/* The table expands to enumerators, which clang-format cannot see. */
/* clang-format off */
/** Status codes: KORVEX_STATUS_<name> = value for each row of
 * KORVEX_STATUS_TABLE, KORVEX_STATUS_OK (0) for success; Korvex_Status_Text
 * gives the row's text. */
enum KorvexStatus {
#define KORVEX_STATUS_ENUMERATOR(name, value, text) KORVEX_STATUS_##name = value,
    KORVEX_STATUS_TABLE(KORVEX_STATUS_ENUMERATOR)
#undef KORVEX_STATUS_ENUMERATOR
    KORVEX_STATUS_TABLE_END_ = 0xFFFF /**< not a status: makes the enum hold 16 bits */
};
/* clang-format on */

/** Trigger modes (SamplingSettings.trigger_mode). */
enum KorvexTriggerMode {
    TRIGGER_SOFTWARE = 1,     /**< Korvex_Sampling_Trigger */
    TRIGGER_EXTERNAL = 2,     /**< the unit's external trigger bit */
    TRIGGER_EXTERNAL_ALT = 3, /**< as 2; the start command carries the mode-3 flag */
    TRIGGER_RISING = 4,       /**< rising crossing of trigger_level, armed below it */
    TRIGGER_FALLING = 5,      /**< falling crossing of trigger_level, armed above it */
    TRIGGER_ABOVE = 6,        /**< watched code greater than trigger_level */
    TRIGGER_BELOW = 7         /**< watched code less than trigger_level */
};

/** Scan clock (SamplingSettings.clock_source). */
enum KorvexClockSource {
    CLOCK_INTERNAL = 0, /**< the unit's own clock, paced by interval_us */
    CLOCK_EXTERNAL = 1  /**< an external clock */
};

/** Acquisition states reported by Korvex_Status_Read. */
enum KorvexSamplingState {
    SAMPLING_STOPPED = 0,  /**< no acquisition runs (ended, stopped or never started) */
    SAMPLING_WAITING = 1,  /**< running, waiting for the trigger */
    SAMPLING_TRIGGERED = 2 /**< running, the trigger has fired */
};

/** A continuous acquisition, passed to Korvex_Sample_Start. Natural alignment,
 * no packing: 52 bytes with these offsets on every platform. A list position
 * k (0 <= k < channel_count) is one input channel in one range; a scan is one
 * conversion of every list position in list order. */
typedef struct SamplingSettings {
    int8_t channel_count;     /**< 1 to 16 list positions                    @0  */
    int8_t channel[16];       /**< input channel 0 to 15 per list position   @1  */
    int8_t range[16];         /**< input range 0 to 13 per list position     @17 */
    int8_t trigger_mode;      /**< TRIGGER_SOFTWARE to TRIGGER_BELOW         @33 */
    int16_t trigger_level;    /**< 1 to 4094 in modes 4 to 7                 @34 */
    int8_t trigger_channel;   /**< list position watched in modes 4 to 7     @36 */
    int8_t clock_source;      /**< CLOCK_INTERNAL or CLOCK_EXTERNAL          @37 */
    int32_t interval_us;      /**< scan interval, internal clock             @40 */
    int32_t pretrigger_count; /**< scans kept before the triggering scan   @44 */
    int32_t sample_count;     /**< ring length in scans, 1 to 10000000       @48 */
} SamplingSettings;

/** Layout checks that C99 can make: a negative array size fails the build. */
typedef char korvex_settings_size_check_[(sizeof(SamplingSettings) == 52) ? 1 : -1];
typedef char korvex_settings_layout_check_[(offsetof(SamplingSettings, range) == 17 &&
                                            offsetof(SamplingSettings, trigger_mode) == 33 &&
                                            offsetof(SamplingSettings, trigger_level) == 34 &&
                                            offsetof(SamplingSettings, trigger_channel) == 36 &&
                                            offsetof(SamplingSettings, clock_source) == 37 &&
                                            offsetof(SamplingSettings, interval_us) == 40 &&
                                            offsetof(SamplingSettings, pretrigger_count) == 44 &&
                                            offsetof(SamplingSettings, sample_count) == 48)
                                               ? 1
                                               : -1];

/** Opens the unit whose ID is unit_id (0 to 15): finds it among the present
 * unit interfaces, reads its calibration. */
KORVEX_API uint16_t Korvex_Device_Open(uint16_t unit_id);

/** Ends the unit's acquisition (waiting for its worker), frees its buffers and
 * releases the unit. Sends nothing to the unit. Does nothing for an ID that
 * is not open. */
KORVEX_API void Korvex_Device_Close(uint16_t unit_id);

/** Ends the acquisition worker and frees the acquisition buffers. Does not stop
 * the unit's own sampling (Korvex_Sampling_Stop does). */
KORVEX_API uint16_t Korvex_Memory_Clear(int16_t unit_id);

/** Sets the 2-bit digital output port (0 to 3). */
KORVEX_API uint16_t Korvex_Pio_Write(int16_t unit_id, uint8_t value);

/** Reads the 8-bit digital input port. */
KORVEX_API uint16_t Korvex_Pio_Read(int16_t unit_id, uint8_t* value);

/** One conversion of channel 0..15 in range 0..13, as a code 0..4095.
 * Refused with KORVEX_STATUS_BUSY while an acquisition runs. */
KORVEX_API uint16_t Korvex_Single_Sample(int16_t unit_id, uint8_t channel, uint8_t range,
                                         int16_t* code);

/** Starts a continuous triggered acquisition; the settings are copied. */
KORVEX_API uint16_t Korvex_Sample_Start(int16_t unit_id, const SamplingSettings* settings);

/** Acquisition state (SAMPLING_*), overflow flag (0/1) and scans ready. */
KORVEX_API uint16_t Korvex_Status_Read(int16_t unit_id, uint8_t* state, uint8_t* overflow,
                                       int32_t* count);

/** Fetches up to *count scans, oldest first. codes has room for channel_count
 * blocks of *count entries each; block k (list position k) starts at entry
 * k * (*count) whatever number is delivered. On return *count holds the
 * number of scans delivered. A negative request delivers 0 scans.
 * After the trigger the rings hold pretrigger_count history scans, the
 * triggering scan, then the scans after it: the first fetch after the
 * trigger delivers the triggering scan at index pretrigger_count, always.
 * When pretrigger_count is sample_count - 1 (sample_count 1 included) the
 * acquisition completes on the triggering scan itself. */
KORVEX_API uint16_t Korvex_Memory_Read(int16_t unit_id, int16_t* codes, int32_t* count);

/** Tells the worker to end and sends the stop command to the unit. The scans
 * already fetched into the rings stay fetchable. */
KORVEX_API uint16_t Korvex_Sampling_Stop(int16_t unit_id);

/** Requests the software trigger (TRIGGER_SOFTWARE). */
KORVEX_API uint16_t Korvex_Sampling_Trigger(int16_t unit_id);

/** Short English text of a status code; "unknown status" for other values.
 * The text is static and never freed. */
KORVEX_API const char* Korvex_Status_Text(uint16_t status);

/* ---- Identity and diagnostics: beyond the unit's documented interface ---- */

/** Input ranges, numbered 0 to KORVEX_RANGE_COUNT - 1. */
#define KORVEX_RANGE_COUNT 14
/** Bytes of the calibration block a unit keeps. */
#define KORVEX_CAL_BLOCK_BYTES 128
/** The longest interface name, in bytes, the terminating NUL included. */
#define KORVEX_INTERFACE_NAME_MAX 1024

/** The library's version, "MAJOR.MINOR.PATCH"; static, never freed. */
KORVEX_API const char* Korvex_Version(void);

/** A unit's calibration coefficients: code = (raw - range_offset[r]) *
 * range_gain[r], truncated and clamped to 0..4095, raw the 15-bit value. */
typedef struct KorvexCalibration {
    int32_t range_offset[KORVEX_RANGE_COUNT]; /**< raw value subtracted before scaling  @0   */
    double range_gain[KORVEX_RANGE_COUNT];    /**< codes per raw step                  @56  */
    uint8_t from_block;  /**< 1: derived from the unit's block ("CAL" signature);
                          * 0: the defaults (no signature, or a short block)   @168 */
    uint8_t reserved[7]; /**< 0                                   @169 */
} KorvexCalibration;     /* 176 bytes, natural alignment */

typedef char korvex_calibration_size_check_[(sizeof(KorvexCalibration) == 176 &&
                                             offsetof(KorvexCalibration, range_gain) == 56 &&
                                             offsetof(KorvexCalibration, from_block) == 168)
                                                ? 1
                                                : -1];

/** The coefficients that the unit's latest open loaded, which every
 * conversion of the unit uses while it stays open. This and
 * Korvex_Calibration_Block_Get send nothing to the unit; they answer
 * KORVEX_STATUS_BUSY if the unit's lock cannot be had within 3000 ms
 * (possible only while its transfers hang). */
KORVEX_API uint16_t Korvex_Calibration_Get(int16_t unit_id, KorvexCalibration* calibration);

/** The unit's 128-byte calibration block as the latest open read it (byte 3
 * reads 0; bytes the unit did not send read 0). block has room for
 * KORVEX_CAL_BLOCK_BYTES. */
KORVEX_API uint16_t Korvex_Calibration_Block_Get(int16_t unit_id, uint8_t* block);

/** The name of the interface the unit is open through (the device path on
 * Windows, the bus and port on Linux, "sim:<handle>" for a simulated unit),
 * NUL-terminated, UTF-8, at most KORVEX_INTERFACE_NAME_MAX bytes with the
 * NUL. capacity below the name's length + 1: KORVEX_STATUS_BAD_PARAMETER,
 * nothing written. */
KORVEX_API uint16_t Korvex_Interface_Name_Get(int16_t unit_id, char* name, int32_t capacity);

/** The longest text of Korvex_Settings_Check, in bytes, the NUL included. */
#define KORVEX_SETTINGS_TEXT_MAX 160

/** Judges settings exactly as Korvex_Sample_Start does (it is the same
 * check), without a unit: *verdict is KORVEX_STATUS_OK or
 * KORVEX_STATUS_BAD_PARAMETER, and text gets "" or the reason, naming the
 * first field at fault in the start's order, e.g. "range[1] is 14;
 * accepted: 0 to 13". text may be null with capacity 0 (the verdict alone);
 * capacity below the text's length + 1: KORVEX_STATUS_BAD_PARAMETER, nothing
 * written. */
KORVEX_API uint16_t Korvex_Settings_Check(const SamplingSettings* settings, uint16_t* verdict,
                                          char* text, int32_t capacity);

/** Waits until an acquisition has at least min_scans scans ready to fetch,
 * or has ended, or timeout_ms have passed, without polling the unit: the
 * worker wakes the waiter at the end of every pass that stored scans, and a
 * stop, a release and a close wake it too. Scans ready are what
 * Korvex_Status_Read counts: 0 while the unit waits for its trigger, then the
 * unfetched scans. Any thread may wait, on any number of units, beside every
 * other call. Answers, with *count the scans ready where it is written:
 *  - KORVEX_STATUS_OK: *count >= min_scans (min_scans 0: at once). The
 *    acquisition may have been stopped meanwhile.
 *  - KORVEX_STATUS_ENDED: the acquisition has ended (completed, stopped,
 *    overflowed, unit lost) and its worker has stored its last scan: *count
 *    is all that remains to fetch, possibly min_scans or more.
 *  - KORVEX_STATUS_TIMED_OUT: timeout_ms passed first; *count < min_scans.
 *  - KORVEX_STATUS_NOT_PREPARED: no acquisition buffers, or a
 *    Korvex_Memory_Clear (or a new start) released them while it waited;
 *    *count not written.
 *  - KORVEX_STATUS_NOT_OPEN: unit not open, or closed while it waited (from
 *    the close's start on); *count not written.
 *  - KORVEX_STATUS_BAD_PARAMETER: count is null.
 *  - KORVEX_STATUS_BUSY: the unit's lock not had within 3000 ms.
 * min_scans above the ring length (sample_count) is met only by the end. */
KORVEX_API int32_t Korvex_Scans_Wait(int32_t unit_id, uint32_t min_scans, uint32_t timeout_ms,
                                     uint32_t* count);

/** One exchange with a unit (a request and its reply), as the trace hook
 * reports it. 48 bytes, natural alignment. */
typedef struct KorvexTraceRecord {
    int16_t unit_id;            /**< -1: an open's probe of an interface, no unit's yet @0 */
    uint8_t command;            /**< the request's first byte, the command              @2 */
    uint8_t reply_bytes_known;  /**< 0: the platform cannot tell what a failed read brought @3 */
    uint16_t status;            /**< KORVEX_STATUS_OK or KORVEX_STATUS_TRANSFER_FAILED  @4 */
    uint8_t gone;               /**< 1: the platform reported the device gone            @6 */
    uint8_t reserved;           /**< 0                                                   @7 */
    uint32_t request_bytes;     /**< the request's length                                @8 */
    uint32_t written_bytes;     /**< bytes the write moved                               @12 */
    uint32_t reply_bytes_asked; /**< the reply's length asked for                        @16 */
    uint32_t reply_bytes;       /**< bytes the reply brought                             @20 */
    uint32_t discarded_bytes;   /**< bytes thrown away after a failure (reset, quiet time) @24 */
    uint32_t reserved2;         /**< 0                                                   @28 */
    int64_t start_time_ns;      /**< the write's start: ns since 1970-01-01 UTC          @32 */
    int64_t duration_ns; /**< from the write's start to the reply's end, any reset and quiet time
                            included @40 */
} KorvexTraceRecord;

typedef char korvex_trace_record_size_check_[(sizeof(KorvexTraceRecord) == 48 &&
                                              offsetof(KorvexTraceRecord, request_bytes) == 8 &&
                                              offsetof(KorvexTraceRecord, start_time_ns) == 32)
                                                 ? 1
                                                 : -1];

/** The trace hook's type: called with each exchange's record, which lives
 * for the call only, and the context given to Korvex_Trace_Set. */
typedef void (*KorvexTraceFunction)(const KorvexTraceRecord* record, void* context);

/** Installs the trace hook: function(record, context) is called after every
 * exchange with any unit (the opens' probes and calibration reads, every
 * export's exchanges and the acquisition workers' polls and sample reads),
 * on the thread that made the exchange, while the library holds that unit's
 * lock. It must return quickly and must not call the library (but for
 * Korvex_Trace_Set itself). A null function removes the hook; with none
 * installed, tracing costs one atomic load per exchange. When
 * Korvex_Trace_Set returns, no call of the hook it replaced is still running
 * (unless it is called from inside the hook), so that hook's context may be
 * freed. Always KORVEX_STATUS_OK. */
KORVEX_API uint16_t Korvex_Trace_Set(KorvexTraceFunction function, void* context);

#ifdef __cplusplus
}
#endif

#endif /* KORVEX_H */
