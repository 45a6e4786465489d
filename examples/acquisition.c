/* SPDX-License-Identifier: MIT */
/* acquisition: a triggered acquisition of four inputs of unit 0, printed in
 * volts. It waits for a rising crossing of 0 V on the first input (a 10 Hz
 * sine on the simulated unit), keeps 200 scans from before it and 800 from
 * it on, then prints every 50th scan (the triggering scan among them). Built
 * against libkorvex_sim it runs without hardware; against libkorvex it talks
 * to a real unit.
 *
 *   acquisition [unit_id]
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "korvex.h"

enum { POSITIONS = 4, PRETRIGGER = 200, SCANS = 1000, INTERVAL_US = 500 };

static int check(const char* what, uint16_t status) {
    if (status != KORVEX_STATUS_OK) {
        fprintf(stderr, "%s: %s (status %u)\n", what, Korvex_Status_Text(status), status);
        return 0;
    }
    return 1;
}

static void pause_ms(unsigned ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

/* Volts of a code in the simulated unit's ranges (ranges/simulated.toml):
 * ranges 0 to 6 span -FS to +FS, ranges 7 to 13 span 0 to FS. A real unit's
 * spans come from its own range table. */
static double code_volts(int range, int16_t code) {
    static const double full_scale[7] = {10.0, 5.0, 2.5, 1.25, 10.0, 5.0, 2.5};
    const double fs = full_scale[range % 7];
    return range < 7 ? (code - 2048) * fs / 2048.0 : code * fs / 4096.0;
}

int main(int argc, char** argv) {
    const int16_t unit = (int16_t)(argc > 1 ? atoi(argv[1]) : 0);
    static const int8_t channels[POSITIONS] = {4, 5, 6, 7};
    static const int8_t ranges[POSITIONS] = {3, 0, 1, 2};
    static int16_t codes[POSITIONS * SCANS]; /* block k: list position k's scans */
    SamplingSettings settings;
    uint8_t state = SAMPLING_WAITING;
    uint8_t overflow = 0;
    int32_t ready = 0;
    int32_t count = SCANS;
    int polls, k, s, ok = 0;

    if (!check("open", Korvex_Device_Open((uint16_t)unit))) return 1;

    memset(&settings, 0, sizeof settings);
    settings.channel_count = POSITIONS;
    for (k = 0; k < POSITIONS; ++k) {
        settings.channel[k] = channels[k];
        settings.range[k] = ranges[k];
    }
    settings.trigger_mode = TRIGGER_RISING;
    settings.trigger_level = 2048;   /* mid-scale: 0 V in a bipolar range */
    settings.trigger_channel = 0;    /* the list position watched */
    settings.clock_source = CLOCK_INTERNAL;
    settings.interval_us = INTERVAL_US;
    settings.pretrigger_count = PRETRIGGER;
    settings.sample_count = SCANS;   /* ring length: the run completes when it is full */
    if (!check("start", Korvex_Sample_Start(unit, &settings))) goto close;

    /* The state goes WAITING, TRIGGERED, then STOPPED once the rings hold
     * the history, the triggering scan and the scans after it. */
    for (polls = 0; polls < 1000 && state != SAMPLING_STOPPED; ++polls) {
        pause_ms(10);
        if (!check("status", Korvex_Status_Read(unit, &state, &overflow, &ready))) goto stop;
    }
    if (state != SAMPLING_STOPPED) {
        fprintf(stderr, "no trigger within 10 s (%d scans ready)\n", (int)ready);
        goto stop;
    }
    if (!check("fetch", Korvex_Memory_Read(unit, codes, &count))) goto stop;
    if (overflow) fprintf(stderr, "warning: scans were lost (overflow)\n");
    if (count != SCANS) {
        fprintf(stderr, "fetched %d scans of %d\n", (int)count, SCANS);
        goto stop;
    }

    printf("  scan   time_s");
    for (k = 0; k < POSITIONS; ++k) printf("   ch%d_r%d [V]", channels[k], ranges[k]);
    printf("\n");
    for (s = 0; s < count; ++s) {
        if (s % 50 != 0) continue;
        /* The triggering scan is always at index pretrigger_count. */
        printf("%6d %8.4f", s, (s - PRETRIGGER) * INTERVAL_US / 1e6);
        for (k = 0; k < POSITIONS; ++k)
            printf(" %12.4f", code_volts(ranges[k], codes[k * SCANS + s]));
        printf("%s\n", s == PRETRIGGER ? "   <- trigger" : "");
    }
    ok = 1;
stop:
    ok &= check("stop", Korvex_Sampling_Stop(unit));
    ok &= check("clear", Korvex_Memory_Clear(unit));
close:
    Korvex_Device_Close((uint16_t)unit);
    return ok ? 0 : 1;
}
