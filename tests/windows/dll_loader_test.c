/* SPDX-License-Identifier: MIT */
/*
 * A C program as a Windows application would be: only korvex.h and
 * korvex_sim.h, the DLLs loaded from beside the program with LoadLibraryW
 * and every function found with GetProcAddress. Checks that every export is
 * there under its plain name, that korvex.dll answers over the system's
 * SetupAPI, and that the DLL reads a SamplingSettings record at the offsets
 * where this C compiler put its fields (the Linux build has the same).
 */
#include <windows.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "korvex.h"
#include "korvex_sim.h"

/* Counts what went wrong across the whole program, which checks the record layouts, then
   korvex.dll, then korvex_sim.dll, and turns the count into its exit code. A failed check prints a
   line and the run goes on, so one run reports as many faults as it can. Functions are reached
   only through pointers looked up by name, and a missing one is counted at the lookup. The
   simulator part sends a start record through the DLL and compares the request bytes that come
   out, then spoils the fields one at a time. */
static int failures = 0;

/* Counts and carries on instead of returning, so code that would use a null result still needs its
   own test after the check. The do-while makes the macro a single statement, usable under an if
   without braces. */
#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

/* The names both DLLs must export, undecorated. A new library function needs its line here to be
   covered. */
static const char* const LIBRARY_EXPORTS[] = {
    "Korvex_Device_Open",
    "Korvex_Device_Close",
    "Korvex_Memory_Clear",
    "Korvex_Pio_Write",
    "Korvex_Pio_Read",
    "Korvex_Single_Sample",
    "Korvex_Sample_Start",
    "Korvex_Status_Read",
    "Korvex_Memory_Read",
    "Korvex_Sampling_Stop",
    "Korvex_Sampling_Trigger",
    "Korvex_Status_Text",
    "Korvex_Version",
    "Korvex_Calibration_Get",
    "Korvex_Calibration_Block_Get",
    "Korvex_Interface_Name_Get",
    "Korvex_Settings_Check",
    "Korvex_Trace_Set",
    "Korvex_Scans_Wait",
};

/* The calling convention is part of each type: on 32-bit x86, calling through a pointer of another
   convention can leave the stack unbalanced. */
typedef uint16_t(__cdecl* Open_Fn)(uint16_t);
typedef void(__cdecl* Close_Fn)(uint16_t);
typedef uint16_t(__cdecl* Unit_Fn)(int16_t);
typedef const char*(__cdecl* Text_Fn)(uint16_t);
typedef uint16_t(__cdecl* Start_Fn)(int16_t, const SamplingSettings*);
typedef void(__cdecl* Timing_Fn)(uint32_t, uint32_t);
typedef int32_t(__cdecl* Last_Request_Fn)(int32_t, uint8_t*, uint32_t);
typedef int32_t(__cdecl* Wait_Fn)(int32_t, uint32_t, uint32_t, uint32_t*);

/* Returns NULL after counting the missing name, so a loop over the list reports every absent
   export. Callers must test the result before calling it. */
static FARPROC Find(HMODULE library, const char* name) {
    FARPROC function = GetProcAddress(library, name);
    if (function == NULL) {
        fprintf(stderr, "missing export %s\n", name);
        ++failures;
    }
    return function;
}

/* The offsets show the alignment the DLL expects: channel takes bytes 1 to 16 and range 17 to 32,
   while interval_us stands at 40, a multiple of four, though clock_source is at 37. A compiler
   option that packs structures would move it and fail here. */
static void Layout_Check(void) {
    CHECK(sizeof(SamplingSettings) == 52);
    CHECK(offsetof(SamplingSettings, channel_count) == 0);
    CHECK(offsetof(SamplingSettings, channel) == 1);
    CHECK(offsetof(SamplingSettings, range) == 17);
    CHECK(offsetof(SamplingSettings, trigger_mode) == 33);
    CHECK(offsetof(SamplingSettings, trigger_level) == 34);
    CHECK(offsetof(SamplingSettings, trigger_channel) == 36);
    CHECK(offsetof(SamplingSettings, clock_source) == 37);
    CHECK(offsetof(SamplingSettings, interval_us) == 40);
    CHECK(offsetof(SamplingSettings, pretrigger_count) == 44);
    CHECK(offsetof(SamplingSettings, sample_count) == 48);
    CHECK(sizeof(KorvexCalibration) == 176);
    CHECK(offsetof(KorvexCalibration, range_gain) == 56);
    CHECK(offsetof(KorvexCalibration, from_block) == 168);
    CHECK(sizeof(KorvexTraceRecord) == 48);
    CHECK(offsetof(KorvexTraceRecord, start_time_ns) == 32);
}

/* korvex.dll under Wine: the system has no unit. */
static void Library_Check(void) {
    HMODULE library = LoadLibraryW(L"korvex.dll");
    CHECK(library != NULL);
    if (library == NULL) return;
    for (size_t i = 0; i < sizeof LIBRARY_EXPORTS / sizeof LIBRARY_EXPORTS[0]; ++i) {
        Find(library, LIBRARY_EXPORTS[i]);
    }
    /* The simulator's controls must not be in the real library. GetProcAddress is called directly
       because Find would count the wanted absence as a failure. */
    CHECK(GetProcAddress(library, "KorvexSim_Reset") == NULL);
    /* The step through void pointer avoids a compiler warning about casting between unlike
       function types. */
    Open_Fn open = (Open_Fn)(void*)Find(library, "Korvex_Device_Open");
    Text_Fn text = (Text_Fn)(void*)Find(library, "Korvex_Status_Text");
    if (open != NULL) {
        /* ID 0 is well formed but has no unit behind it, while 16 is refused as an ID; the two
           must give different statuses. */
        CHECK(open(0) == KORVEX_STATUS_NOT_FOUND);
        CHECK(open(16) == KORVEX_STATUS_BAD_ID);
    }
    if (text != NULL)
        CHECK(strcmp(text(KORVEX_STATUS_NOT_FOUND), "no unit answered with this ID") == 0);
    FreeLibrary(library);
}

/* korvex_sim.dll: a start record goes through the DLL to the simulated
 * unit; the request it sends, and the fields it refuses one at a time, show
 * where the DLL read each field. */
static void Settings_Through_Dll_Check(void) {
    HMODULE library = LoadLibraryW(L"korvex_sim.dll");
    CHECK(library != NULL);
    if (library == NULL) return;
    for (size_t i = 0; i < sizeof LIBRARY_EXPORTS / sizeof LIBRARY_EXPORTS[0]; ++i) {
        Find(library, LIBRARY_EXPORTS[i]);
    }
    Open_Fn open = (Open_Fn)(void*)Find(library, "Korvex_Device_Open");
    Close_Fn close = (Close_Fn)(void*)Find(library, "Korvex_Device_Close");
    Start_Fn start = (Start_Fn)(void*)Find(library, "Korvex_Sample_Start");
    Unit_Fn clear = (Unit_Fn)(void*)Find(library, "Korvex_Memory_Clear");
    Timing_Fn timing = (Timing_Fn)(void*)Find(library, "KorvexSim_Bus_Timing_Set");
    Last_Request_Fn last = (Last_Request_Fn)(void*)Find(library, "KorvexSim_Unit_Last_Request");
    Wait_Fn wait = (Wait_Fn)(void*)Find(library, "Korvex_Scans_Wait");
    /* Find has already counted whatever is missing, and a call through a null pointer would end
       the program before it could report. */
    if (!open || !close || !start || !clear || !timing || !last || !wait) return;

    timing(0, 0);
    /* A marker value: the wait refused as not prepared must leave it alone, which a start value of
       0 could not show. */
    uint32_t ready = 7;
    CHECK(wait(0, 1, 0, &ready) == KORVEX_STATUS_NOT_OPEN);
    CHECK(open(0) == KORVEX_STATUS_OK);
    CHECK(wait(0, 1, 1000, &ready) == KORVEX_STATUS_NOT_PREPARED && ready == 7);

    SamplingSettings base;
    /* Zeroes the unused list entries and the padding too, so the record is the same on every run. */
    memset(&base, 0, sizeof base);
    base.channel_count = 2;
    base.channel[0] = 5, base.range[0] = 2;  /* channel code 0xAA */
    base.channel[1] = 13, base.range[1] = 9; /* channel code 0xB2 */
    base.trigger_mode = TRIGGER_RISING;
    base.trigger_level = 2000;
    base.trigger_channel = 1;
    base.clock_source = CLOCK_INTERNAL;
    base.interval_us = 70000; /* sent as 69999 = 0x01116F */
    base.pretrigger_count = 5;
    base.sample_count = 100;
    CHECK(start(0, &base) == KORVEX_STATUS_OK);
    uint8_t request[32];
    /* The filler differs from every expected byte, so a zero in the comparison must have been
       written by the DLL. */
    memset(request, 0xEE, sizeof request);
    CHECK(last(0, request, sizeof request) == 23);
    /* Byte 1 is the channel count, bytes 2 and 3 the two channel codes, and bytes 19 to 21 the
       interval less one, high byte first. The trigger level 2000 and the counts 5 and 100 do not
       appear, so the refusals below must show where those are read. */
    static const uint8_t expected[23] = {0x80, 2, 0xAA, 0xB2, 0, 0, 0, 0,    0,    0,    0, 0,
                                         0,    0, 0,    0,    0, 0, 0, 0x01, 0x11, 0x6F, 0};
    CHECK(memcmp(request, expected, sizeof expected) == 0);
    /* Asking for no scans succeeds at once, and ready is now written: 0 in place of the marker. */
    CHECK(wait(0, 0, 0, &ready) == KORVEX_STATUS_OK && ready == 0);
    CHECK(clear(0) == KORVEX_STATUS_OK);

    /* Nine entries, one for each REFUSED line below; another line needs a larger array. */
    struct {
        const char* field;
        SamplingSettings settings;
    } refused[9];
    size_t n = 0;
/* Expands to several statements, so it must not stand under an if without braces. The change is
   pasted after the record's name, which lets it hold an index such as channel[1] = 16. */
#define REFUSED(name, change)   \
    refused[n].field = name;    \
    refused[n].settings = base; \
    refused[n].settings.change; \
    ++n
    REFUSED("channel_count", channel_count = 17);
    REFUSED("channel", channel[1] = 16);
    REFUSED("range", range[1] = 14);
    REFUSED("trigger_mode", trigger_mode = 8);
    REFUSED("trigger_level", trigger_level = 4095);
    /* With two list positions the valid indices are 0 and 1. */
    REFUSED("trigger_channel", trigger_channel = 2);
    REFUSED("clock_source", clock_source = 2);
    REFUSED("pretrigger_count", pretrigger_count = 100);
    /* Refused because of the base's pretrigger count, also 5, which must be below the sample
       count. */
    REFUSED("sample_count", sample_count = 5);
#undef REFUSED
    for (size_t i = 0; i < n; ++i) {
        if (start(0, &refused[i].settings) != KORVEX_STATUS_BAD_PARAMETER) {
            fprintf(stderr, "the DLL took a bad %s\n", refused[i].field);
            ++failures;
        }
    }
    close(0);
    FreeLibrary(library);
}

int main(void) {
    Layout_Check();
    Library_Check();
    Settings_Through_Dll_Check();
    if (failures == 0) printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}
