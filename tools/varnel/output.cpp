// SPDX-License-Identifier: MIT
#include "output.hpp"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "line_stream.hpp"
#include "receiver_connection.hpp"
#include "varnel_usb_ids.h"

namespace varnel::tool {
namespace {

// The errno of the first write to standard output that failed, 0 until then.
int g_stdout_error = 0;

// Results and the JSON document: the standard output as started
// (g_original), unless route_output moved the commentary away from it.
std::FILE *g_original = stdout;
std::FILE *g_results = stdout;
std::FILE *g_document = stdout;

// Flushes a stream; a failed write counts when it was the standard output
// the tool was started with.
void flush(std::FILE *stream) {
  if (std::fflush(stream) != 0 && stream == g_original && g_stdout_error == 0)
    g_stdout_error = errno;
}

void flush_stdout() { flush(stdout); }

// Ends a line a library's message (or the upload's bar) left open.
void end_line(std::FILE *stream) {
  flush(stream);
  if (line_open(stream)) {
    std::fputc('\n', stream);
    flush(stream);
  }
}

// A line of the tool's own, on a line of its own.
void vline(std::FILE *to, const char *format, va_list args) {
  flush_stdout();  // the libraries' lines first, where they share a stream
  end_line(to);
  std::vfprintf(to, format, args);
  std::fputc('\n', to);
  flush(to);
}

// What to do about a libusb error, in the receiver's terms.
const char *hint_for(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      return "no permission for the USB device node: install the udev rule " VARNEL_UDEV_RULE_NAME
             " (see varnel(1))";
    case LIBUSB_ERROR_NOT_FOUND:
    case LIBUSB_ERROR_NO_DEVICE:
      // Under --sim the virtual receiver is missing only when umockdev's
      // preload did not reach this process.
      if (is_sim_child())
        return "the virtual receiver is not there: umockdev's preload library "
               "libumockdev-preload.so.0 (Debian package umockdev) did not load";
      return "no receiver there: check the cable and `lsusb`, give --device VID:PID or "
             "--bus/--address, or try --sim";
    case LIBUSB_ERROR_BUSY:
      return "another program holds the receiver: close it (or its kernel driver) and retry";
    case LIBUSB_ERROR_PIPE:
      return "the receiver stalled the request: it does not accept it in its present state";
    case LIBUSB_ERROR_TIMEOUT:
      return "the receiver did not answer in time";
    case LIBUSB_ERROR_IO:
      return "the transfer failed on the bus: replug the receiver";
    default:
      return "see the libusb documentation for this error";
  }
}

// Standard output becomes a line stream on the same descriptor, for the
// libraries too (their printf writes to stdout); unchanged when the C
// library cannot make one.
void lines_on_stdout() {
  std::fflush(stdout);
  if (std::FILE *lines = open_line_stream(STDOUT_FILENO)) stdout = lines;
}

}  // namespace

void route_output(bool json, bool quiet) {
  std::fflush(stdout);
  if (!json && !quiet) {
    lines_on_stdout();
    g_original = g_results = g_document = stdout;
    return;
  }
  const int original = dup(STDOUT_FILENO);
  // The document as it is; result lines (--quiet) one per line.
  std::FILE *kept = original < 0 ? nullptr
                    : json       ? fdopen(original, "w")
                                 : open_line_stream(original);
  if (!kept) {  // no descriptor to spare: everything stays where it is
    if (original >= 0) close(original);
    return;
  }
  const int commentary = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : STDERR_FILENO;
  if (commentary >= 0) {
    dup2(commentary, STDOUT_FILENO);
    if (commentary != STDERR_FILENO) close(commentary);
  }
  lines_on_stdout();
  g_original = g_document = kept;
  // Result lines are not the document: with --json they go with the commentary.
  g_results = json ? stdout : kept;
}

void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vline(stdout, format, args);
  va_end(args);
}

void result(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vline(g_results, format, args);
  va_end(args);
}

void write_json(const std::string &document) {
  flush_stdout();
  std::fputs(document.c_str(), g_document);
  std::fputc('\n', g_document);
  flush(g_document);
}

void end_output() {
  end_line(stdout);
  end_line(g_results);
}

void complain(const char *format, ...) {
  end_line(stdout);
  end_line(g_results);
  std::fputs("varnel: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

int standard_output_error() {
  flush_stdout();
  flush(g_original);
  if (g_stdout_error == 0 && std::ferror(g_original)) g_stdout_error = EIO;
  return g_stdout_error;
}

void libusb_failure(const char *what, int error) {
  complain("%s: %s (%s)\n  hint: %s", what, libusb_error_name(error), libusb_strerror(error),
           hint_for(error));
}

}  // namespace varnel::tool
