#include "output.hpp"

#include <libusb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "device.hpp"
#include "varnel_usb_ids.h"

namespace varnel::tool {
namespace {

// Whether this process has written to standard output: the libraries'
// lines end without a newline, so a diagnostic first closes that line there
// and standard error carries the diagnostic's own lines only.
bool g_stdout_used = false;
// The errno of the first write to standard output that failed, 0 until then.
int g_stdout_error = 0;

void flush_stdout() {
  if (std::fflush(stdout) != 0 && g_stdout_error == 0) g_stdout_error = errno;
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

}  // namespace

void say(const char *format, ...) {
  g_stdout_used = true;
  std::fputc('\n', stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  flush_stdout();
}

void complain(const char *format, ...) {
  if (g_stdout_used) std::fputc('\n', stdout);
  flush_stdout();
  std::fputs("varnel: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

int standard_output_error() {
  flush_stdout();
  if (g_stdout_error == 0 && std::ferror(stdout)) g_stdout_error = EIO;
  return g_stdout_error;
}

void libusb_failure(const char *what, int error) {
  complain("%s: %s (%s)\n  hint: %s", what, libusb_error_name(error), libusb_strerror(error),
           hint_for(error));
}

}  // namespace varnel::tool
