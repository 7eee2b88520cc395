// SPDX-License-Identifier: MIT
// The host library's observer as the tool uses it: interruptions between
// requests, the run's position, and the failures reported as lines.
#include "transfers.hpp"

#include <libusb.h>

#include <cstdio>
#include <vector>

#include "interruptions.hpp"
#include "output.hpp"
#include "run_position.hpp"
#include "upload_progress.hpp"

namespace varnel::tool {

// Follows one receiver's requests through a host library callback that keeps the run's position up
// to date and notes the step in which the receiver went away. Failures take another path:
// collected() copies them into a list after a host library call, and report_failures() prints and
// empties it, while end_upload() only counts and empties it. watch() comes first, and unwatch()
// closes the capture before it drops the receiver.
RunPosition g_position;

namespace {

struct Watch {
  varnel_host_receiver *receiver = nullptr;
  std::vector<varnel_host_request> failures;  // since the last report
  const char *gone_step = "";                 // the subcommand the receiver went away in
  bool gone_seen = false;
  int capture_error = 0;  // of a receiver closed
} g_watch;

void on_event(void *, varnel_host_event event, const varnel_host_request *request,
              const unsigned char *) {
  switch (event) {
    case VARNEL_HOST_BEFORE_REQUEST:
      stop_if_interrupted();
      // Set after the interruption check, so a stop there does not find this request marked as
      // under way.
      g_position.in_transfer = 1;
      break;
    case VARNEL_HOST_REQUEST_RETURNED:
      g_position.in_transfer = 0;  // a capture write that waits now waits outside the request
      break;
    case VARNEL_HOST_AFTER_REQUEST:
      g_position.requests = request->number;
      // gone_seen lets only the first sighting set gone_step, so later requests or steps cannot
      // change the name.
      if (!g_watch.gone_seen && varnel_host_gone(g_watch.receiver, nullptr) != 0) {
        g_watch.gone_seen = true;
        g_watch.gone_step = g_position.step;
      }
      stop_if_interrupted();  // the request is counted and captured whole
      break;
    case VARNEL_HOST_AFTER_PAUSE:
      stop_if_interrupted();
      break;
  }
}

}  // namespace

void watch(varnel_host_receiver *receiver) {
  // Stored before the observer is installed, since on_event() reads it.
  g_watch.receiver = receiver;
  varnel_host_set_observer(receiver, &on_event, nullptr);
}

// Only the pointer is kept, here and in gone_step, so name must outlive the run; string literals
// do.
void set_step(const char *name) { g_position.step = name; }

void begin_upload() { start_upload_progress(); }

std::size_t end_upload() {
  stop_upload_progress();
  // Counted before the list is cleared.
  const std::size_t failed = g_watch.failures.size();
  g_watch.failures.clear();
  return failed;
}

int collected(int error) {
  const std::size_t n = varnel_host_failed_count(g_watch.receiver);
  for (std::size_t i = 0; i < n; ++i) {
    varnel_host_request r;
    if (varnel_host_failed_request(g_watch.receiver, i, &r) == 0) g_watch.failures.push_back(r);
  }
  return error;
}

bool transfers_failed() { return !g_watch.failures.empty(); }

void report_failures() {
  for (const auto &f : g_watch.failures) {
    // These two are left to report_gone(), yet dropped from the list with the rest.
    if (f.status == LIBUSB_ERROR_NO_DEVICE || f.status == LIBUSB_ERROR_TIMEOUT) continue;
    // With an 8-bit request and 16-bit value and index the text takes 50 characters and its
    // terminator, so 64 bytes hold it.
    char what[64];
    std::snprintf(what, sizeof what, "request 0x%02X (wValue 0x%04X, wIndex 0x%04X) failed",
                  f.request, f.value, f.index);
    libusb_failure(what, f.status);
  }
  g_watch.failures.clear();
}

bool receiver_gone() {
  // False before watch() and after unwatch(), when there is no receiver to ask.
  return g_watch.receiver && varnel_host_gone(g_watch.receiver, nullptr) != 0;
}

void report_gone() {
  // The struct keyword is needed because the function of the same name hides the type.
  struct varnel_host_gone gone {};
  if (varnel_host_gone(g_watch.receiver, &gone) == VARNEL_HOST_ERROR_NOT_ANSWERING) {
    // Dividing by 1000.0 keeps fractions: 1500 ms prints as 1.5 s.
    complain("%s: receiver not answering: request %zu (0x%02X) gave no reply in %g s",
             g_watch.gone_step, gone.at, gone.request, gone.waited_ms / 1000.0);
    return;
  }
  complain(
      "%s: the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) at request %zu (0x%02X); "
      "%zu requests failed from there",
      g_watch.gone_step, gone.at, gone.request, gone.failed);
}

void unwatch() {
  g_watch.capture_error = finish_capture();
  g_watch.receiver = nullptr;
}

int finish_capture() {
  // After unwatch() the receiver is null, so the result it stored is returned again.
  int error = g_watch.capture_error;
  if (g_watch.receiver) varnel_host_capture_close(g_watch.receiver, &error);
  return error;
}

}  // namespace varnel::tool
