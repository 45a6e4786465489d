/* SPDX-License-Identifier: MIT */
/* A tiny application against an installed Korvex. Linked with libkorvex_sim
 * it opens a simulated unit and talks to it; linked with libkorvex it makes
 * the calls that need no unit. Prints one line and exits 0 when all went as
 * expected. */
#include <stdio.h>

#include <korvex.h>
#ifdef KORVEX_APP_SIM
#include <korvex_sim.h>
#endif

static int fail(const char* what, unsigned status) {
    printf("%s: %u %s\n", what, status, Korvex_Status_Text((uint16_t)status));
    return 1;
}

int main(void) {
    uint16_t status;
    uint8_t value = 0;
#ifdef KORVEX_APP_SIM
    int16_t code = -1;
    KorvexSim_Bus_Timing_Set(0, 0);
    KorvexSim_Unit_Pio_Input_Set(0, 0x5A);
    if ((status = Korvex_Device_Open(1)) != KORVEX_STATUS_OK) return fail("open", status);
    if ((status = Korvex_Pio_Write(1, 2)) != KORVEX_STATUS_OK) return fail("pio write", status);
    if ((status = Korvex_Single_Sample(1, 3, 0, &code)) != KORVEX_STATUS_OK || code < 0 ||
        code > 4095)
        return fail("single sample", status);
    Korvex_Device_Close(1);
    if ((status = Korvex_Device_Open(0)) != KORVEX_STATUS_OK) return fail("open", status);
    if ((status = Korvex_Pio_Read(0, &value)) != KORVEX_STATUS_OK || value != 0x5A)
        return fail("pio read", status);
    Korvex_Device_Close(0);
    printf("libkorvex_sim: ok\n");
#else
    if ((status = Korvex_Device_Open(16)) != KORVEX_STATUS_BAD_ID) return fail("open 16", status);
    if ((status = Korvex_Pio_Read(0, &value)) != KORVEX_STATUS_NOT_OPEN)
        return fail("pio read", status);
    printf("libkorvex: ok\n");
#endif
    return 0;
}
