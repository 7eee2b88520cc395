// Every control transfer of the process passes through the tool: the
// libraries take libusb_control_transfer from the host, and varnel exports
// its own, which captures, counts and tells the upload's progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel::tool {

// Captures every control transfer from here on into a usbmon pcap file for
// the receiver at bus/address. False (errno set) when the file cannot be written.
bool capture_to(const std::string &path, std::uint8_t bus, std::uint8_t address);

// The subcommand running, named in the line for an unplugged receiver.
void set_step(const char *name);

// Between these the loader's requests are told as upload phases, with a
// bar on a terminal. end_upload() gives the number of failed transfers and
// forgets them: the loader does not look at them.
void begin_upload();
std::size_t end_upload();

// Whether a transfer failed since the last report.
bool transfers_failed();

// Names the failed transfers of the last library call, after its own
// message. A receiver gone is told once, by report_unplugged(), not per request.
void report_failures();

// Whether a transfer met LIBUSB_ERROR_NO_DEVICE: from there on every
// request fails alike.
bool receiver_gone();

// The one line for a receiver that went away during the run.
void report_unplugged();

}  // namespace varnel::tool
