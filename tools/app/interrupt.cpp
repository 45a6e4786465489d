// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <csignal>

namespace korvex::tool {
namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void Interrupt_Handle(int signal_number) {
    g_signal = signal_number;
    // The next one gets the default action: a user who presses Ctrl-C twice
    // wants the tool gone.
    std::signal(signal_number, SIG_DFL);
}

}  // namespace

void Interrupt_Watch_Begin() {
    std::signal(SIGINT, Interrupt_Handle);
    std::signal(SIGTERM, Interrupt_Handle);
#if defined(SIGPIPE)
    // A reader that goes away (`korvex acquire ... | head`) becomes a write
    // error, which stops the unit, instead of ending the tool on the spot.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int Interrupt_Signal() { return g_signal; }

}  // namespace korvex::tool
