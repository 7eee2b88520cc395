// SPDX-License-Identifier: MIT
// The interposer: every control transfer of the process, captured, counted,
// held to the timeout and watched for a receiver gone.
#include "transfers.hpp"

#include <dlfcn.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interruptions.hpp"
#include "output.hpp"
#include "output_file.hpp"
#include "pcap.hpp"
#include "run_position.hpp"
#include "upload_progress.hpp"

namespace varnel::tool {

RunPosition g_position;

namespace {

using varnel::usb::Setup;

// What the interposer keeps between transfers: the capture, the failures
// not yet reported and the first sign of a receiver gone.
struct Watch {
  varnel::usb::UsbmonPcap pcap;
  struct Failure {
    Setup setup;
    int error;
  };
  std::vector<Failure> failures;  // since the last report
  unsigned int timeout_ms = 0;    // for each transfer; 0: for ever
  // The first LIBUSB_ERROR_NO_DEVICE or LIBUSB_ERROR_TIMEOUT: from there on
  // every request fails alike, so one line tells it (report_gone()) instead
  // of one per request.
  struct Gone {
    bool yes = false;
    bool not_answering = false;  // by the timeout, not unplugged
    unsigned int waited_ms = 0;  // ... which was this long
    std::size_t at = 0;          // the request's number
    std::uint8_t request = 0;
    std::size_t failed = 0;  // requests failed from there
    const char *step = "";
  } gone;
} g_watch;

using ControlTransfer = int (*)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                                unsigned char *, uint16_t, unsigned int);

}  // namespace

std::string capture_to(const std::string &path, std::uint8_t bus, std::uint8_t address) {
  const files::OutputFile file = files::open_output(path);
  if (file.fd < 0) return file.error;
  return g_watch.pcap.open_descriptor(file.fd, bus, address) ? "" : std::strerror(errno);
}

void set_step(const char *name) { g_position.step = name; }

void set_timeout(unsigned int milliseconds) { g_watch.timeout_ms = milliseconds; }

void begin_upload() { start_upload_progress(); }

std::size_t end_upload() {
  stop_upload_progress();
  const std::size_t failed = g_watch.failures.size();
  g_watch.failures.clear();
  return failed;
}

bool transfers_failed() { return !g_watch.failures.empty(); }

void report_failures() {
  for (const auto &f : g_watch.failures) {
    if (f.error == LIBUSB_ERROR_NO_DEVICE || f.error == LIBUSB_ERROR_TIMEOUT) continue;
    char what[64];
    std::snprintf(what, sizeof what, "request 0x%02X (wValue 0x%04X, wIndex 0x%04X) failed",
                  f.setup.bRequest, f.setup.wValue, f.setup.wIndex);
    libusb_failure(what, f.error);
  }
  g_watch.failures.clear();
}

int finish_capture() {
  g_watch.pcap.close();
  return g_watch.pcap.write_error();
}

bool receiver_gone() { return g_watch.gone.yes; }

void report_gone() {
  const Watch::Gone &gone = g_watch.gone;
  if (gone.not_answering) {
    complain("%s: receiver not answering: request %zu (0x%02X) gave no reply in %g s", gone.step,
             gone.at, gone.request, gone.waited_ms / 1000.0);
    return;
  }
  complain(
      "%s: the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) at request %zu (0x%02X); "
      "%zu requests failed from there",
      gone.step, gone.at, gone.request, gone.failed);
}

}  // namespace varnel::tool

using varnel::tool::g_position;
using varnel::tool::g_watch;
using varnel::tool::Watch;

extern "C" int libusb_control_transfer(libusb_device_handle *handle, uint8_t bmRequestType,
                                       uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                       unsigned char *data, uint16_t wLength,
                                       unsigned int timeout) {
  static const auto real =
      reinterpret_cast<varnel::tool::ControlTransfer>(dlsym(RTLD_NEXT, "libusb_control_transfer"));
  // The tool's own descriptor reads (the strings of list) are not the libraries' requests.
  if ((bmRequestType & 0x60) != LIBUSB_REQUEST_TYPE_VENDOR)
    return real(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeout);
  varnel::tool::stop_if_interrupted();
  const varnel::usb::Setup s{bmRequestType, bRequest, wValue, wIndex, wLength};
  // A receiver that left a request unanswered is wedged: the library's
  // remaining requests fail at once, unsent, so that its call ends now and
  // not after one timeout per request.
  Watch::Gone &gone = g_watch.gone;
  if (gone.not_answering) return LIBUSB_ERROR_TIMEOUT;
  const unsigned int ours = g_watch.timeout_ms;
  const unsigned int wait =
      timeout == 0 || ours == 0 ? std::max(timeout, ours) : std::min(timeout, ours);
  g_position.in_transfer = 1;
  const int result = real(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, wait);
  g_position.in_transfer = 0;
  // A transfer that timed out was submitted and never completed.
  if (result == LIBUSB_ERROR_TIMEOUT)
    g_watch.pcap.submitted(s, data);
  else
    g_watch.pcap.control(s, data, result);
  ++g_position.requests;
  if ((result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_TIMEOUT) && !gone.yes) {
    gone.yes = true;
    gone.not_answering = result == LIBUSB_ERROR_TIMEOUT;
    gone.waited_ms = wait;
    gone.at = g_position.requests;
    gone.request = bRequest;
    gone.step = g_position.step;
  }
  if (gone.yes && result < 0) ++gone.failed;
  if (result < 0) g_watch.failures.push_back({s, result});
  if (varnel::tool::upload_progress_running()) varnel::tool::tell_upload_progress(s, data, result);
  varnel::tool::stop_if_interrupted();  // the request is counted and captured whole
  return result;
}

// The libraries' pauses (one in OpenHW, one or two in the loader) give the
// receiver time; once it is gone, unplugged or not answering, they only hold
// back the tool's report, so they end at once. Like libusb_control_transfer,
// the libraries take sleep from the host.
extern "C" unsigned int sleep(unsigned int seconds) {
  static const auto real =
      reinterpret_cast<unsigned int (*)(unsigned int)>(dlsym(RTLD_NEXT, "sleep"));
  if (g_watch.gone.yes) return 0;
  const unsigned int left = real(seconds);  // a signal ends it early
  varnel::tool::stop_if_interrupted();
  return left;
}
