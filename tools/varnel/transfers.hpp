// SPDX-License-Identifier: MIT
// What the receiver's requests met, told as the tool's lines. The host
// library observes every request of the libraries (capture, timeout, a
// receiver gone); here the tool follows them for its interruptions and the
// upload's progress, and reports the failures after each subcommand.
#pragma once

#include <cstddef>

#include "varnel_host.h"

namespace varnel::tool {

// From here on the requests on this receiver are followed and reported.
void watch(varnel_host_receiver *receiver);

// The subcommand running, named in the line for a receiver gone.
void set_step(const char *name);

// Between these the loader's requests are told as upload phases, with a
// bar on a terminal (upload_progress.hpp). end_upload() gives the number of
// failed transfers and forgets them: the loader does not look at them.
void begin_upload();
std::size_t end_upload();

// Takes the failed requests of the host-library call just made, to report.
// Returns error, for `return collected(varnel_host_...(...))`.
int collected(int error);

// Whether a transfer failed since the last report.
bool transfers_failed();

// Names the failed transfers since the last report, after the library's own
// message. A receiver gone is told once, by report_gone(), not per request.
void report_failures();

// Whether the receiver is gone: a transfer met LIBUSB_ERROR_NO_DEVICE
// (unplugged), or got no reply within the timeout (not answering).
bool receiver_gone();

// The one line for a receiver that went away or stopped answering.
void report_gone();

// Before the receiver is closed: its capture closed, its result kept.
void unwatch();

// Closes the capture: 0 when every record reached the file, else the errno
// of the first write that failed.
int finish_capture();

}  // namespace varnel::tool
