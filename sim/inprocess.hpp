// SPDX-License-Identifier: MIT
// The in-process front of the receiver model: a test executable that links
// it (with its symbols exported) *is* the receiver for the libraries, which
// take libusb_control_transfer, libusb_close and sleep from the process.
#pragma once

#include <libusb.h>

#include "device.hpp"

namespace varnel::sim {

// The one receiver of the process, fresh when the process starts.
Device &fake();

// A handle value the libraries pass through untouched.
libusb_device_handle *fake_handle();

}  // namespace varnel::sim
