// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <csignal>

#include "exit_codes.h"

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
}

int Interrupt_Signal() { return g_signal; }

int Interrupt_Exit_Code() { return g_signal != 0 ? 128 + g_signal : EXIT_INTERRUPTED; }

}  // namespace korvex::tool
