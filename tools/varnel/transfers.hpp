// SPDX-License-Identifier: MIT
// Every control transfer of the process passes through the tool: the
// libraries take libusb_control_transfer from the host, and varnel exports
// its own, which captures, counts, tells the upload's progress and gives up
// on a receiver that does not answer (the libraries themselves wait for ever).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel::tool {

// Captures every control transfer from here on into a usbmon pcap file for
// the receiver at bus/address (opened as output_file.hpp opens a file).
// Empty, or why the file cannot be written.
std::string capture_to(const std::string &path, std::uint8_t bus, std::uint8_t address);

// The subcommand running, named in the line for a receiver gone.
void set_step(const char *name);

// How long each transfer may wait for the receiver, in milliseconds; 0 waits
// for ever, as the libraries ask.
void set_timeout(unsigned int milliseconds);

// Between these the loader's requests are told as upload phases, with a
// bar on a terminal. end_upload() gives the number of failed transfers and
// forgets them: the loader does not look at them.
void begin_upload();
std::size_t end_upload();

// Closes the capture: 0 when every record reached the file, else the errno
// of the first write that failed.
int finish_capture();

// Whether a transfer failed since the last report.
bool transfers_failed();

// Names the failed transfers of the last library call, after its own
// message. A receiver gone is told once, by report_gone(), not per request.
void report_failures();

// Whether the receiver is gone: a transfer met LIBUSB_ERROR_NO_DEVICE
// (unplugged), or got no reply within the timeout (not answering). From
// there on every request fails alike; one not answering is not sent again.
bool receiver_gone();

// The one line for a receiver that went away or stopped answering.
void report_gone();

}  // namespace varnel::tool
