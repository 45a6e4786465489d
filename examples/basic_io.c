/* SPDX-License-Identifier: MIT */
/* basic_io: open unit 0, set and read the digital ports, and take a single
 * conversion of every channel in a few ranges. Built against libkorvex_sim it
 * runs without hardware; against libkorvex it talks to a real unit.
 *
 *   basic_io [unit_id]
 */
#include <stdio.h>
#include <stdlib.h>

#include "korvex.h"

static int check(const char* what, uint16_t status) {
    if (status != KORVEX_STATUS_OK) {
        fprintf(stderr, "%s: %s (status %u)\n", what, Korvex_Status_Text(status), status);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    const int unit = argc > 1 ? atoi(argv[1]) : 0;
    static const uint8_t ranges[] = {0, 3, 7, 10};
    uint8_t input = 0;
    uint8_t value;
    int channel;
    size_t r;

    if (!check("open", Korvex_Device_Open((uint16_t)unit))) return 1;
    for (value = 0; value < 4; ++value) {
        if (!check("digital output", Korvex_Pio_Write((int16_t)unit, value))) goto fail;
        if (!check("digital input", Korvex_Pio_Read((int16_t)unit, &input))) goto fail;
        printf("digital output %u, digital input 0x%02X\n", value, input);
    }
    printf("channel");
    for (r = 0; r < sizeof ranges; ++r) printf("  range %-2u", ranges[r]);
    printf("\n");
    for (channel = 0; channel < 16; ++channel) {
        printf("%7d", channel);
        for (r = 0; r < sizeof ranges; ++r) {
            int16_t code = 0;
            if (!check("single conversion",
                       Korvex_Single_Sample((int16_t)unit, (uint8_t)channel, ranges[r], &code)))
                goto fail;
            printf("  %8d", code);
        }
        printf("\n");
    }
    Korvex_Device_Close((uint16_t)unit);
    return 0;
fail:
    Korvex_Device_Close((uint16_t)unit);
    return 1;
}
