// SPDX-License-Identifier: MIT
#include "platform/libusb/usb_context.h"

#include <libusb.h>

#include <atomic>
#include <mutex>

namespace korvex::platform::libusb_backend {

namespace {

// Both constant-initialised with trivial destructors: nothing of the context
// is undone when the process exits.
constinit std::atomic<libusb_context*> g_context{nullptr};
constinit std::mutex g_context_lock;

}  // namespace

libusb_context* Usb_Context_Get() {
    libusb_context* context = g_context.load(std::memory_order_acquire);
    if (context != nullptr) return context;
    std::lock_guard<std::mutex> hold(g_context_lock);
    context = g_context.load(std::memory_order_relaxed);
    if (context != nullptr) return context;
    if (libusb_init(&context) != LIBUSB_SUCCESS) return nullptr;
    // The library never prints; libusb stays silent unless the user asks for
    // its own diagnostics through LIBUSB_DEBUG.
    libusb_set_option(context, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_NONE);
    g_context.store(context, std::memory_order_release);
    return context;
}

void Usb_Context_Release() {
    std::lock_guard<std::mutex> hold(g_context_lock);
    libusb_context* context = g_context.exchange(nullptr, std::memory_order_acq_rel);
    if (context != nullptr) libusb_exit(context);
}

}  // namespace korvex::platform::libusb_backend
