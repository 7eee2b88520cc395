// SPDX-License-Identifier: MIT
// The host library's errors as values: each failing call leaves its detail
// in the calling thread, for varnel_host_error_detail().
#pragma once

#include <string>

namespace varnel::host {

// Sets this thread's detail and gives error back, for `return fail(...)`.
int fail(int error, std::string detail);

// A libusb call that failed: the detail is `what`, the status kept for
// varnel_host_error_usb_status(). LIBUSB_ERROR_ACCESS, _BUSY and _NO_DEVICE
// give their own values, any other VARNEL_HOST_ERROR_USB.
int fail_usb(const std::string &what, int libusb_status);

// A call that succeeded: no detail.
int succeed();

}  // namespace varnel::host
