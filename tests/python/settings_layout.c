/* SPDX-License-Identifier: MIT */
/* Prints sizeof(SamplingSettings) and the offset of each field as the C
 * compiler lays the record out, one "name value" line each, for the Python
 * layout test to hold the ctypes record against. */
#include <stddef.h>
#include <stdio.h>

#include "korvex.h"

#define FIELD(name) printf(#name " %u\n", (unsigned)offsetof(SamplingSettings, name))

int main(void) {
    printf("size %u\n", (unsigned)sizeof(SamplingSettings));
    FIELD(channel_count);
    FIELD(channel);
    FIELD(range);
    FIELD(trigger_mode);
    FIELD(trigger_level);
    FIELD(trigger_channel);
    FIELD(clock_source);
    FIELD(interval_us);
    FIELD(pretrigger_count);
    FIELD(sample_count);
    return 0;
}
