// SPDX-License-Identifier: MIT
// Every error value's name and message, and the per-thread detail.
#include "errors.hpp"

#include <libusb.h>

#include <cstdlib>

#include "varnel_host.h"

namespace varnel::host {
namespace {

// Keeps the outcome of calls per thread and turns error values into names and messages. fail,
// fail_usb and succeed write the two thread-local values, and the exported functions read them
// back, so a caller must ask in the thread where the call failed. Names and messages come from one
// constant table searched by value, apart from the thread's state.
thread_local std::string t_detail;
thread_local int t_usb_status = 0;

// One row of the table. The pointers are to string literals, so they can be handed to C callers
// without being freed.
struct Entry {
  int error;
  const char *name;
  const char *message;
};

// A new error value needs a row here, or it is reported as unknown.
constexpr Entry kErrors[] = {
    {VARNEL_HOST_SUCCESS, "VARNEL_HOST_SUCCESS", "success"},
    {VARNEL_HOST_ERROR_INVALID_PARAM, "VARNEL_HOST_ERROR_INVALID_PARAM", "invalid parameter"},
    {VARNEL_HOST_ERROR_NO_MEM, "VARNEL_HOST_ERROR_NO_MEM", "out of memory"},
    {VARNEL_HOST_ERROR_USB, "VARNEL_HOST_ERROR_USB", "a libusb call failed"},
    {VARNEL_HOST_ERROR_NOT_FOUND, "VARNEL_HOST_ERROR_NOT_FOUND", "no receiver matches"},
    {VARNEL_HOST_ERROR_SEVERAL, "VARNEL_HOST_ERROR_SEVERAL",
     "several receivers match and none was chosen"},
    {VARNEL_HOST_ERROR_NOT_A_RECEIVER, "VARNEL_HOST_ERROR_NOT_A_RECEIVER",
     "the device at that place is not a receiver; nothing was sent to it"},
    {VARNEL_HOST_ERROR_ACCESS, "VARNEL_HOST_ERROR_ACCESS", "no permission to open the receiver"},
    {VARNEL_HOST_ERROR_BUSY, "VARNEL_HOST_ERROR_BUSY",
     "another driver or program holds the receiver"},
    {VARNEL_HOST_ERROR_LIBRARY, "VARNEL_HOST_ERROR_LIBRARY", "a receiver library cannot be loaded"},
    {VARNEL_HOST_ERROR_NOT_OPENED, "VARNEL_HOST_ERROR_NOT_OPENED",
     "the sampling clock is not known: open the receiver first"},
    {VARNEL_HOST_ERROR_STALL, "VARNEL_HOST_ERROR_STALL", "the receiver stalled a request"},
    {VARNEL_HOST_ERROR_NO_BYTE, "VARNEL_HOST_ERROR_NO_BYTE",
     "a request the receiver should answer gave no byte"},
    {VARNEL_HOST_ERROR_UNPLUGGED, "VARNEL_HOST_ERROR_UNPLUGGED", "the receiver was unplugged"},
    {VARNEL_HOST_ERROR_NOT_ANSWERING, "VARNEL_HOST_ERROR_NOT_ANSWERING",
     "the receiver gave no reply within the timeout"},
    {VARNEL_HOST_ERROR_CALL_FAILED, "VARNEL_HOST_ERROR_CALL_FAILED",
     "the library call failed although its requests went through"},
    {VARNEL_HOST_ERROR_CAPTURE, "VARNEL_HOST_ERROR_CAPTURE", "the capture file cannot be written"},
    {VARNEL_HOST_ERROR_UNOBSERVED, "VARNEL_HOST_ERROR_UNOBSERVED",
     "the libraries' requests cannot be observed in this process"},
    {VARNEL_HOST_ERROR_CALL_IN_PROGRESS, "VARNEL_HOST_ERROR_CALL_IN_PROGRESS",
     "the receiver is in a call in another thread"},
};

// Gives null for a value without a row; both exported lookups then fall back to a fixed text, so
// they do not return null.
const Entry *entry(int error) {
  for (const Entry &e : kErrors)
    if (e.error == error) return &e;
  return nullptr;
}

}  // namespace

int fail(int error, std::string detail) {
  // Replaces the thread's string, so a pointer got earlier from varnel_host_error_detail must no
  // longer be used.
  t_detail = std::move(detail);
  return error;
}

int fail_usb(const std::string &what, int status) {
  // Kept because several statuses share one error value: LIBUSB_ERROR_TIMEOUT becomes
  // VARNEL_HOST_ERROR_USB, and only this number still tells which it was.
  t_usb_status = status;
  const int error = status == LIBUSB_ERROR_ACCESS      ? VARNEL_HOST_ERROR_ACCESS
                    : status == LIBUSB_ERROR_BUSY      ? VARNEL_HOST_ERROR_BUSY
                    : status == LIBUSB_ERROR_NO_DEVICE ? VARNEL_HOST_ERROR_UNPLUGGED
                    : status == LIBUSB_ERROR_NO_MEM    ? VARNEL_HOST_ERROR_NO_MEM
                                                       : VARNEL_HOST_ERROR_USB;
  return fail(error, what);
}

int succeed() {
  // Without this an earlier failure's detail would still be read after a success.
  t_detail.clear();
  t_usb_status = 0;
  return VARNEL_HOST_SUCCESS;
}

}  // namespace varnel::host

extern "C" {

const char *varnel_host_error_name(int error) {
  const auto *e = varnel::host::entry(error);
  return e ? e->name : "VARNEL_HOST_ERROR_UNKNOWN";
}

const char *varnel_host_strerror(int error) {
  const auto *e = varnel::host::entry(error);
  return e ? e->message : "unknown error";
}

// Points into the calling thread's own string, so it must not be used after that thread ends.
const char *varnel_host_error_detail(void) { return varnel::host::t_detail.c_str(); }

int varnel_host_error_usb_status(void) { return varnel::host::t_usb_status; }

// Pairs with malloc, so memory meant for this call must not come from new.
void varnel_host_free(void *allocated) { std::free(allocated); }

}  // extern "C"
