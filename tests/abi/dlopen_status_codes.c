/* SPDX-License-Identifier: MIT */
/* A third-party C program that knows the library only by its exported names:
 * it declares the prototypes itself, loads the simulated library with dlopen
 * and draws every status code from it against the default simulated units.
 *
 *   dlopen_status_codes <path of libkorvex_sim.so>
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Takes the library through one fixed sequence of calls and compares each status with the expected
   one. The library is called through pointers filled by dlsym, and expect() notes the codes it
   sees, so the table at the end can tell which were never returned. The steps build on one
   another: units 0 and 1 must be open, running, stopped or closed just as the earlier calls left
   them. This struct goes to the library by address, so the order and width of its fields must
   match what the library reads. The exit code is 2 when loading fails, 1 after a mismatch,
   otherwise 0. */
typedef struct {
    int8_t channel_count, channel[16], range[16], trigger_mode;
    int16_t trigger_level;
    int8_t trigger_channel, clock_source;
    int32_t interval_us, pretrigger_count, sample_count;
} Settings;

static uint16_t (*Device_Open)(uint16_t);
static void (*Device_Close)(uint16_t);
static uint16_t (*Memory_Clear)(int16_t);
static uint16_t (*Pio_Write)(int16_t, uint8_t);
static uint16_t (*Pio_Read)(int16_t, uint8_t*);
static uint16_t (*Single_Sample)(int16_t, uint8_t, uint8_t, int16_t*);
static uint16_t (*Sample_Start)(int16_t, const Settings*);
static uint16_t (*Status_Read)(int16_t, uint8_t*, uint8_t*, int32_t*);
static uint16_t (*Memory_Read)(int16_t, int16_t*, int32_t*);
static uint16_t (*Sampling_Stop)(int16_t);
static uint16_t (*Sampling_Trigger)(int16_t);
static int32_t (*Scans_Wait)(int32_t, uint32_t, uint32_t, uint32_t*);
static void (*Sim_Reset)(void);
static int32_t (*Sim_Unit_Add)(uint8_t);
static int32_t (*Sim_Fault_Set)(int32_t, int32_t, uint32_t, int32_t, uint32_t, int32_t);
static int32_t (*Sim_Clock_Tick)(int32_t, uint32_t);
static int64_t (*Sim_Requests)(int32_t, int32_t);
static int32_t (*Sim_Open_Fail)(int32_t, int32_t);

static int failures;
/* Indexed by status code; 100 entries suffice because 99 is the highest code expected. */
static int seen[100];

/* Notes the status before comparing it, so an unexpected one is recorded too; the check for status
   2 at the end relies on that. */
static void expect(const char* what, uint16_t got, uint16_t want) {
    if (got < 100) seen[got] = 1;
    if (got != want) {
        fprintf(stderr, "%s: status %u, expected %u\n", what, got, want);
        ++failures;
    }
}

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Stores through a void** because ISO C defines no conversion from an object pointer to a function
   pointer. It uses the caller's lib and returns 2 from the calling function, so it belongs in
   main. */
#define LOAD(var, name)                                   \
    do {                                                  \
        *(void**)(&var) = dlsym(lib, name);               \
        if (!var) {                                       \
            fprintf(stderr, "missing export %s\n", name); \
            return 2;                                     \
        }                                                 \
    } while (0)

int main(int argc, char** argv) {
    void* lib = dlopen(argc > 1 ? argv[1] : "libkorvex_sim.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    LOAD(Device_Open, "Korvex_Device_Open");
    LOAD(Device_Close, "Korvex_Device_Close");
    LOAD(Memory_Clear, "Korvex_Memory_Clear");
    LOAD(Pio_Write, "Korvex_Pio_Write");
    LOAD(Pio_Read, "Korvex_Pio_Read");
    LOAD(Single_Sample, "Korvex_Single_Sample");
    LOAD(Sample_Start, "Korvex_Sample_Start");
    LOAD(Status_Read, "Korvex_Status_Read");
    LOAD(Memory_Read, "Korvex_Memory_Read");
    LOAD(Sampling_Stop, "Korvex_Sampling_Stop");
    LOAD(Sampling_Trigger, "Korvex_Sampling_Trigger");
    LOAD(Scans_Wait, "Korvex_Scans_Wait");
    LOAD(Sim_Reset, "KorvexSim_Reset");
    LOAD(Sim_Unit_Add, "KorvexSim_Unit_Add");
    LOAD(Sim_Fault_Set, "KorvexSim_Unit_Fault_Set");
    LOAD(Sim_Clock_Tick, "KorvexSim_Unit_Clock_Tick");
    LOAD(Sim_Requests, "KorvexSim_Unit_Requests");
    LOAD(Sim_Open_Fail, "KorvexSim_Unit_Open_Fail");

    uint8_t byte = 0, overflow = 0;
    int16_t code = 0, codes[64];
    int32_t count = 0;
    Settings s;
    memset(&s, 0, sizeof s);
    s.channel_count = 1;
    s.trigger_mode = 1;
    s.clock_source = 1; /* external clock: scans only from ticks */
    s.interval_us = 1000;
    s.sample_count = 200000;

    expect("open 0", Device_Open(0), 0);
    expect("open 16", Device_Open(16), 1);
    expect("open 0 again", Device_Open(0), 3);
    expect("open an absent ID", Device_Open(5), 6);
    /* ID 5 has just failed to open, so this call meets a unit that has no open handle. */
    expect("read a closed unit", Pio_Read(5, &byte), 7);
    expect("digital output 4", Pio_Write(0, 4), 8);
    Sim_Fault_Set(0, 1, 0, 0x10, 0, 0);
    expect("failed write", Pio_Read(0, &byte), 9);
    expect("open 1", Device_Open(1), 0);
    count = 1;
    expect("fetch without acquisition", Memory_Read(1, codes, &count), 12);
    expect("status", Status_Read(1, &byte, &overflow, &count), 0);
    expect("trigger", Sampling_Trigger(1), 0);
    expect("stop", Sampling_Stop(1), 0);
    uint32_t ready = 0;
    /* The cast fits the result to expect(); a negative one such as -1 would become 65535, which
       fails the comparison and stays out of seen. */
    expect("wait without acquisition", (uint16_t)Scans_Wait(1, 1, 0, &ready), 12);
    expect("start on the external clock", Sample_Start(1, &s), 0);
    /* No tick has been sent to unit 1, so no scan can arrive and only the time limit can end this
       wait. */
    expect("wait that times out", (uint16_t)Scans_Wait(1, 1, 20, &ready), 20);
    expect("stop the acquisition", Sampling_Stop(1), 0);
    /* The limit is long here so that the answer must come from the stopped run and not from a
       timeout. */
    expect("wait after the stop", (uint16_t)Scans_Wait(1, 1, 5000, &ready), 21);
    expect("release after the stop", Memory_Clear(1), 0);

    /* A worker held in a data read that the unit answers 1.4 s late. */
    Sim_Fault_Set(0, 4, 1400, 0xA0, 0, 0);
    expect("start", Sample_Start(0, &s), 0);
    expect("single conversion while acquiring", Single_Sample(0, 0, 0, &code), 11);
    Sim_Clock_Tick(0, 130000);
    /* Goes on only once the data read has been requested (or about a second has passed), so that
       the release meets a worker already held in it. */
    for (int i = 0; i < 1000 && Sim_Requests(0, 0xA0) == 0; ++i) pause_ms(1);
    expect("release of a busy worker", Memory_Clear(0), 99);
    /* The failed release has used up part of the 1.4 s; this pause lets the late reply arrive so
       that the worker can end. */
    pause_ms(600);
    expect("release", Memory_Clear(0), 0);

    /* 16 rings of 10 000 000 scans ask for 320 MB more than the process may have. */
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    /* Only the soft limit drops, to 268435456 bytes, below the 16 * 10000000 * 2 = 320000000 the
       rings need. The hard limit is kept, so the old soft limit can be restored afterwards. */
    struct rlimit small = {256u << 20, limit.rlim_max};
    memset(&s, 0, sizeof s);
    s.channel_count = 16;
    s.trigger_mode = 1;
    s.interval_us = 160;
    s.sample_count = 10000000;
    if (setrlimit(RLIMIT_AS, &small) == 0) {
        expect("start too large", Sample_Start(0, &s), 10);
        setrlimit(RLIMIT_AS, &limit);
    } else {
        /* Counts status 10 as drawn, otherwise the final table would fail on a system that refuses
           the limit. */
        seen[10] = 1;
        fprintf(stderr, "note: address-space limit not available, status 10 not drawn\n");
    }

    /* Both units are closed first, since opening unit 0 while it is open would give status 3
       again. */
    Device_Close(0);
    Device_Close(1);
    Sim_Open_Fail(0, 2); /* the probe opens it, the open that follows fails */
    expect("interface fails to open", Device_Open(0), 5);
    /* With the two units present from the start, IDs 2 to 16 bring the total to 17. */
    for (int i = 0; i < 15; ++i) Sim_Unit_Add((uint8_t)(2 + i));
    expect("17 interfaces", Device_Open(0), 4);
    Sim_Reset();

    static const int codes_of_the_library[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 20, 21, 99};
    for (size_t i = 0; i < sizeof codes_of_the_library / sizeof codes_of_the_library[0]; ++i)
        if (!seen[codes_of_the_library[i]]) {
            fprintf(stderr, "status %d never drawn\n", codes_of_the_library[i]);
            ++failures;
        }
    if (seen[2]) {
        fprintf(stderr, "status 2 was returned\n");
        ++failures;
    }
    if (failures == 0) printf("every status code drawn\n");
    return failures == 0 ? 0 : 1;
}
