/* SPDX-License-Identifier: MIT */
/**
 * @file
 * korvex_sim.h - control of the simulated units behind libkorvex_sim.
 *
 * libkorvex_sim exports the whole Korvex_* interface of korvex.h, answered by
 * simulated units that speak the unit's wire protocol, plus these KorvexSim_*
 * functions to set the units up, inject faults and look at what they received.
 * Use them from tests, demonstrations and language bindings.
 *
 * Units are named by a handle, the number KorvexSim_Unit_Add returned (0, 1,
 * ... in order of creation since the last reset). A unit's member index in the
 * enumeration is its place among the units still plugged in, in creation
 * order. Functions returning int32_t answer 0 (or a handle/count) on success
 * and -1 for an unknown handle or an argument out of range.
 *
 * Default setup, in force at load and after KorvexSim_Reset: two units,
 * handles 0 and 1, unit IDs 0 and 1, member indices 0 and 1, each with the
 * default calibration block and the default signals (see docs/simulator.md), no faults,
 * the default bus timing.
 */
#ifndef KORVEX_SIM_H
#define KORVEX_SIM_H

#include <stdint.h>

#include "korvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Samples the unit's memory holds before it reports an overflow (words). */
#define KORVEX_SIM_SAMPLE_MEMORY_WORDS 131072
/** The most words the unit's memory can be set to hold
 * (KorvexSim_Unit_Sample_Memory_Set): the largest backlog the FIFO status
 * reply carries. */
#define KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX 262143

/* ---- The set of units ---------------------------------------------------- */

/** Back to the default setup. Units that the library holds open become
 * unplugged first, so their next transfer fails. */
KORVEX_API void KorvexSim_Reset(void);

/** Unplugs and forgets every unit: nothing is present, every earlier handle
 * is unknown, and KorvexSim_Unit_Add counts handles from 0 again. */
KORVEX_API void KorvexSim_Units_Remove_All(void);

/** Plugs in a new unit answering CMD_IDENTIFY with id_byte (any 0..255, so IDs
 * above 15 can be tried), with the default calibration and signals. Its path
 * is "sim:<handle>". Returns the handle. */
KORVEX_API int32_t KorvexSim_Unit_Add(uint8_t id_byte);

/** Number of units plugged in (what the enumeration counts). */
KORVEX_API int32_t KorvexSim_Units_Present(void);

/** Sets the name (device path) under which the unit enumerates and opens:
 * UTF-8 (malformed UTF-8 answers -1), any length, so that paths of 261
 * characters and more can be tried; the enumeration reports it in UTF-16, so
 * a character beyond U+FFFF counts twice, as on Windows. */
KORVEX_API int32_t KorvexSim_Unit_Path_Set(int32_t unit, const char* path);

/** Makes the enumeration count the unit but fail to read its path. */
KORVEX_API int32_t KorvexSim_Unit_Path_Fail(int32_t unit, int32_t fail);

/** Makes the nth open of the unit's interface from now on fail (1: the next
 * one), once; 0 disarms. A probe's open counts, so 2 lets the probe through
 * and fails the open that follows it. */
KORVEX_API int32_t KorvexSim_Unit_Open_Fail(int32_t unit, int32_t nth);

/** Changes the ID byte the unit answers with. */
KORVEX_API int32_t KorvexSim_Unit_Id_Set(int32_t unit, uint8_t id_byte);

/** Takes the unit away: gone from the enumeration; every transfer on a handle
 * open on it fails as "device gone". */
KORVEX_API int32_t KorvexSim_Unit_Unplug(int32_t unit);

/* ---- Calibration block --------------------------------------------------- */

/** Replaces the block the unit sends for CMD_CAL_READ. length < 128 makes the
 * unit answer with only that many bytes (a short reply); length 0 sends an
 * empty reply; beyond 128 only the first 128 bytes count. The unit scales
 * its inputs with the block's zero and span words when the block has the
 * "CAL" signature and at least the 42 bytes that hold them, otherwise with
 * 0x4000 for both: always the words the library converts with. */
KORVEX_API int32_t KorvexSim_Unit_Calibration_Set(int32_t unit, const uint8_t* block,
                                                  uint32_t length);

/** Copies the unit's current 128-byte block (the bytes beyond a short length
 * read as 0). */
KORVEX_API int32_t KorvexSim_Unit_Calibration_Get(int32_t unit, uint8_t* block128);

/* ---- Analogue inputs ----------------------------------------------------- */

/** Signal kinds of KorvexSim_Unit_Signal_Set, in volts at time t. */
enum KorvexSimSignal {
    KORVEX_SIM_DC = 0,     /**< offset_v                                      */
    KORVEX_SIM_SINE = 1,   /**< offset_v + amplitude_v * sin(2 pi f t)         */
    KORVEX_SIM_SQUARE = 2, /**< offset_v +/- amplitude_v, period 1/f           */
    KORVEX_SIM_RAMP = 3,   /**< offset_v - amplitude_v .. + amplitude_v, 1/f   */
    KORVEX_SIM_NOISE = 4   /**< offset_v + uniform noise of +/- amplitude_v    */
};

/** Sets the signal on input channel 0..15, in volts. Each range setting h
 * (range mod 7) has a full scale (docs/simulator.md): the unit turns volts into the raw
 * word that the calibration block implies, clamped to 15 bits. */
KORVEX_API int32_t KorvexSim_Unit_Signal_Set(int32_t unit, uint8_t channel, int32_t kind,
                                             double amplitude_v, double frequency_hz,
                                             double offset_v);

/** Makes input channel 0..15 answer with this exact 16-bit word (all bits,
 * bit 15 included) in single conversions and in every scan, until the next
 * KorvexSim_Unit_Signal_Set of the channel. It overrides the counter signal
 * too. In a scan's first word the external trigger input still sets bit 15
 * while it is high. */
KORVEX_API int32_t KorvexSim_Unit_Raw_Set(int32_t unit, uint8_t channel, uint16_t word);

/** The checkable signal. While enabled, acquired word w of a run (counted from
 * 0 at the start command over all list positions: scan s, position k gives
 * w = s * channel_count + k) converts, in the position's range setting h
 * (ranges 0 to 6) with the unit's calibration, to the code w mod 4096. So a
 * test can tell every scan and every list position apart. Scans dropped on
 * an overflow count too, so they leave a gap. Single conversions keep the
 * signals. Needs span words of at least 2048 (the default block's are). */
KORVEX_API int32_t KorvexSim_Unit_Counter_Set(int32_t unit, int32_t enabled);

/* ---- Digital ports ------------------------------------------------------- */

/** Sets the 8 bits the unit answers CMD_PIO_READ with (0 at first). */
KORVEX_API int32_t KorvexSim_Unit_Pio_Input_Set(int32_t unit, uint8_t value);
/** The last value CMD_PIO_WRITE put on the unit's 2-bit output port (bits
 * 1..0 of the byte; 0 at first). */
KORVEX_API int32_t KorvexSim_Unit_Pio_Output_Get(int32_t unit, uint8_t* value);

/* ---- Sampling ------------------------------------------------------------ */

/** The unit's own clock ends scan s at (s + 1) * interval after the start
 * command. A scan's words enter the sample memory one by one, 10 us apart (a
 * conversion each), the last at the scan's end, so the backlog is often not
 * a whole number of scans; whether a scan fits is decided at its first word,
 * and one that does not is dropped whole and sets the overflow bit. The stop
 * command leaves a scan in progress cut where it is. With the external clock
 * selected in the start command, scans come only from these: a steady rate
 * in scans per second (0 stops it; kept across starts, counted from the start
 * or from the change), its scans entering word by word as above ... */
KORVEX_API int32_t KorvexSim_Unit_Clock_Rate_Set(int32_t unit, double scans_per_second);
/** ... or single ticks, each taking `scans` whole scans at once (after the
 * scan in progress, which a tick or a change of rate completes). Both do
 * nothing while the unit does not sample on the external clock. */
KORVEX_API int32_t KorvexSim_Unit_Clock_Tick(int32_t unit, uint32_t scans);

/** External trigger input, carried in bit 15 of each scan's first word.
 * Times are in scans counted from the start command (scan 0 is the first),
 * so a setting applies anew to every run. The latest call replaces the
 * earlier one: a level; one pulse, high for scans first .. first + width - 1;
 * or a train, high where (s - first) mod period < width for s >= first
 * (period 0: one pulse). Outside its pulses the input is low. */
KORVEX_API int32_t KorvexSim_Unit_Trigger_Level_Set(int32_t unit, int32_t level);
/** One pulse on the external trigger input (see KorvexSim_Unit_Trigger_Level_Set). */
KORVEX_API int32_t KorvexSim_Unit_Trigger_Pulse(int32_t unit, uint64_t first_scan,
                                                uint64_t width_scans);
/** A train of pulses on the external trigger input (see
 * KorvexSim_Unit_Trigger_Level_Set). */
KORVEX_API int32_t KorvexSim_Unit_Trigger_Train(int32_t unit, uint64_t first_scan,
                                                uint64_t period_scans, uint64_t width_scans);

/** Scans taken since the last start command, whole ones (those dropped on an
 * overflow included). */
KORVEX_API int64_t KorvexSim_Unit_Scans_Taken(int32_t unit);
/** Whether the unit samples (1/0). */
KORVEX_API int32_t KorvexSim_Unit_Sampling(int32_t unit);

/** Sets the size of the unit's sample memory, 1 to
 * KORVEX_SIM_SAMPLE_MEMORY_WORDS_MAX words (default
 * KORVEX_SIM_SAMPLE_MEMORY_WORDS), and empties it (a scan in progress is
 * dropped). Kept across starts. */
KORVEX_API int32_t KorvexSim_Unit_Sample_Memory_Set(int32_t unit, uint32_t words);

/** Junk in the bits of the FIFO status reply that the library must ignore:
 * status_bits in byte 0 (all bits but the overflow bit 0x10) and count_bits
 * in byte 1 (bits 7 to 2, above the backlog's bits 17 and 16); other bits
 * given are left out. 0 and 0 (the default) send them clear. */
KORVEX_API int32_t KorvexSim_Unit_Status_Junk_Set(int32_t unit, uint8_t status_bits,
                                                  uint8_t count_bits);

/* ---- Shared lines ------------------------------------------------------- */

/* Units wired to one clock generator and one trigger source: a shared line
 * (1 to KORVEX_SIM_LINES) carries a clock and a trigger to the external
 * clock and trigger inputs of every unit wired to it. The line counts its
 * clock edges from its making (a reset or KorvexSim_Units_Remove_All makes
 * the lines anew: no edge, no rate, trigger low). On the external clock a
 * wired unit takes one scan per edge that comes after its start command, so
 * a unit started when e edges had passed has edge e + s as its scan s; units
 * started before the line's clock runs all have edge s as their scan s. No
 * edge comes before the line's clock is set running: a wired unit on the
 * external clock takes no scan until then, whatever its own clock settings.
 * A scan's words enter one conversion apart after its edge (an edge of
 * KorvexSim_Line_Clock_Tick brings its scan whole). The trigger line is
 * timed in the same edges, so it is high at the same scan of every unit
 * started before the clock ran; a wired unit on its own clock sees it as it
 * stands at the line's newest edge when the scan enters. */

/** Number of shared lines. */
#define KORVEX_SIM_LINES 8

/** Wires the unit's external clock and trigger inputs to shared line 1 to
 * KORVEX_SIM_LINES (0: back to its own inputs and their
 * KorvexSim_Unit_Clock_* and KorvexSim_Unit_Trigger_* settings), from its
 * next start command on. */
KORVEX_API int32_t KorvexSim_Unit_Line_Set(int32_t unit, int32_t line);

/** The line's clock at a steady rate in edges per second from now on (0
 * stops it); the first edge comes one period from now. */
KORVEX_API int32_t KorvexSim_Line_Clock_Rate_Set(int32_t line, double edges_per_second);
/** `edges` edges at once (the rate's period then counts anew from now). */
KORVEX_API int32_t KorvexSim_Line_Clock_Tick(int32_t line, uint32_t edges);
/** Edges the line's clock has made (-1: no such line). */
KORVEX_API int64_t KorvexSim_Line_Edges(int32_t line);

/** The trigger line held low (level 0) or high at every edge;
 * the latest call of this or KorvexSim_Line_Trigger_Train replaces the
 * earlier one. */
KORVEX_API int32_t KorvexSim_Line_Trigger_Level_Set(int32_t line, int32_t level);
/** The trigger line as pulses counted in clock edges: (period 0) one pulse
 * high for edges first .. first + width - 1, or a train high where
 * (e - first) mod period < width for e >= first. Set it before the edges it
 * names come. */
KORVEX_API int32_t KorvexSim_Line_Trigger_Train(int32_t line, uint64_t first_edge,
                                                uint64_t period_edges, uint64_t width_edges);

/* ---- Bus timing ---------------------------------------------------------- */

/** Every transfer takes latency_us plus its bytes at bytes_per_second (0 means
 * no limit). Defaults: 125 us and 40000000 bytes/s, a high-speed link. Set
 * both to 0 for fast tests. Applies to all units; each open handle is a link
 * of its own, whose transfers follow one another. A transfer that would take
 * longer than its timeout ends at the timeout as timed out, with the bytes
 * that went through by then (a request cut short never reaches the unit; the
 * rest of a reply stays in the IN pipe). The timing holds over every
 * millisecond, not for each transfer: one shorter than that may return at
 * once, its time waited out with a later one's in whole milliseconds, so
 * that simulated units cost few wake-ups. */
KORVEX_API void KorvexSim_Bus_Timing_Set(uint32_t latency_us, uint32_t bytes_per_second);

/* ---- The USB link ------------------------------------------------------ */

/* What a simulated unit's link does as a real one does:
 * - An interface opens once at a time: an open of a unit that a handle holds
 *   fails (as a usbfs claim and a WinUSB open refuse it).
 * - The unit answers its requests in order. A reply that was not read (its
 *   read failed or timed out, or a LATE_QUEUED fault held it back) stays
 *   queued in the IN pipe ahead of the replies to later requests, until a
 *   read takes it or the IN pipe is reset: the next request does not replace
 *   it, and its reader gets the old reply. At most 8 replies wait; a ninth
 *   pushes out the oldest.
 * - A read takes the bytes of one reply only. A read shorter than the reply
 *   (surplus bytes) behaves as on the platform: on Linux (usbfs, as libusb
 *   sees it) a read of a whole number of 512-byte packets completes and the
 *   rest of the reply stays queued for the next read, and any other read
 *   fails (an overflow) having filled its buffer, the rest of the overrun
 *   packet lost, the later ones queued; on Windows (WinUSB with partial
 *   reads off, as the library's backend sets it) every such read fails so,
 *   having filled its buffer.
 * - Resetting the IN pipe clears a stall and then, as on a real bus, reads and
 *   throws away what reaches the pipe until a read of 10 ms brings nothing
 *   (giving up after 0.5 s or 1 MiB with data still coming); sample words of
 *   a thrown-away FIFO reply are gone from the unit's memory, as if they had
 *   been read. */

/* ---- Fault injection ----------------------------------------------------- */

/** Faults KorvexSim_Unit_Fault_Set arms. */
enum KorvexSimFault {
    KORVEX_SIM_FAULT_NONE = 0,       /**< no fault: disarms                               */
    KORVEX_SIM_FAULT_WRITE_FAIL = 1, /**< the request's write fails; the unit sees nothing  */
    KORVEX_SIM_FAULT_READ_FAIL = 2,  /**< the reply's read fails                            */
    KORVEX_SIM_FAULT_SHORT = 3,      /**< the reply is cut to `param` bytes                 */
    KORVEX_SIM_FAULT_LATE = 4,       /**< the reply comes `param` ms late; past the
                                        transfer's timeout the read times out            */
    KORVEX_SIM_FAULT_SILENT = 5,     /**< the unit does not answer: the read times out      */
    KORVEX_SIM_FAULT_UNPLUG = 6,     /**< the unit is taken away before the request         */
    KORVEX_SIM_FAULT_STALL = 7,      /**< the IN pipe stalls: reads fail until it is reset  */
    KORVEX_SIM_FAULT_LATE_QUEUED = 8 /**< late reply stays queued: the read times out, the
                                        reply arrives `param` ms after that (or after the
                                        IN pipe reset that follows, if that ends first)
                                        and waits in the IN pipe for the next read        */
};

/** Arms one fault on the unit. It hits the request that is the (skip+1)-th,
 * from now on, whose command byte equals `command` (-1: any request), and, if
 * `persist` is nonzero, every matching request after it too. Arming replaces
 * the unit's earlier fault. KORVEX_SIM_FAULT_NONE disarms.
 * The unit receives the request under every fault but WRITE_FAIL and UNPLUG.
 * A reply fault acts on the reply that the request's read would take (the
 * oldest queued one). READ_FAIL, SILENT, STALL and a LATE reply past the
 * timeout lose that reply: it is never sent (sample words stay in the unit's
 * memory). LATE_QUEUED keeps it (see above). A SHORT reply ends after
 * `param` bytes: a FIFO read keeps the words that did not go out whole. A
 * read that times out waits the whole timeout, unless the unit is taken away
 * meanwhile (then it answers "device gone" at once). A read with no reply
 * queued times out. */
KORVEX_API int32_t KorvexSim_Unit_Fault_Set(int32_t unit, int32_t fault, uint32_t param,
                                            int32_t command, uint32_t skip, int32_t persist);

/* ---- Inspection ---------------------------------------------------------- */

/** Requests the unit received with this command byte (-1: all requests),
 * since it was added; requests with no valid command or length count too,
 * those lost to WRITE_FAIL or UNPLUG do not. */
KORVEX_API int64_t KorvexSim_Unit_Requests(int32_t unit, int32_t command);

/** Copies the latest request the unit received (at most capacity bytes);
 * returns its full length, 0 if none. */
KORVEX_API int32_t KorvexSim_Unit_Last_Request(int32_t unit, uint8_t* bytes, uint32_t capacity);

/** Handles currently open on the unit (probe handles included): 0 or 1. */
KORVEX_API int32_t KorvexSim_Unit_Handles_Open(int32_t unit);

/** Replies the unit has queued for the IN pipe and nobody has read yet (held
 * late ones included). */
KORVEX_API int32_t KorvexSim_Unit_Replies_Queued(int32_t unit);

/** CPU time, in ns, that the unit's simulated link and model have spent on
 * the threads of its transfers since it was added (-1: unknown handle). The
 * simulated unit answers on the thread that calls the library's transfer
 * (the acquisition worker), so this is the part of that thread's CPU time
 * that a real unit would not cost; the bus time a transfer waits out is not
 * in it. Measured on Linux only: elsewhere it stays 0. */
KORVEX_API int64_t KorvexSim_Unit_Cpu_Ns(int32_t unit);

#ifdef __cplusplus
}
#endif

#endif /* KORVEX_SIM_H */
