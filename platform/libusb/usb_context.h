/* SPDX-License-Identifier: MIT */
// The library's one libusb context.
#pragma once

struct libusb_context;

namespace korvex::platform::libusb_backend {

// The context, created on first use; null while libusb cannot be initialised
// (no usbfs, for example), in which case the next call tries again. Safe from
// every thread. Once made, the context lives as long as the process: it is
// never torn down at exit, where a worker thread might still be transferring.
libusb_context* Usb_Context_Get();

// Ends the context (libusb_exit) so that the next Usb_Context_Get makes a new
// one. Only for tests that replace the whole USB world under the library (an
// emulated usbfs): call it with no interface open and no other thread in the
// backend.
void Usb_Context_Release();

}  // namespace korvex::platform::libusb_backend
