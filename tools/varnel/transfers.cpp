// SPDX-License-Identifier: MIT
#include "transfers.hpp"

#include <dlfcn.h>
#include <libusb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output.hpp"
#include "pcap.hpp"
#include "requests.hpp"

namespace varnel::tool {
namespace {

using varnel::usb::Setup;

constexpr std::uint32_t kChunks =
    (varnel::kImageSize + varnel::kImageChunk - 1) / varnel::kImageChunk;

struct Watch {
  varnel::usb::UsbmonPcap pcap;
  bool init_running = false;
  bool terminal = false;
  int columns = 80;
  std::uint32_t chunks = 0;
  struct Failure {
    Setup setup;
    int error;
  };
  std::vector<Failure> failures;  // since the last report
  std::size_t requests = 0;       // vendor requests of this run
  const char *step = "";          // the subcommand running
  unsigned int timeout_ms = 0;    // for each transfer; 0: for ever
  // The first LIBUSB_ERROR_NO_DEVICE or LIBUSB_ERROR_TIMEOUT: from there on
  // every request fails alike, so one line tells it (report_gone()) instead
  // of one per request.
  bool gone = false;
  bool not_answering = false;  // gone by the timeout, not unplugged
  unsigned int waited_ms = 0;  // ... which was this long
  std::size_t gone_at = 0;
  std::uint8_t gone_request = 0;
  std::size_t gone_failed = 0;
  const char *gone_step = "";
} g_watch;

// The terminal's width in columns: the window's, else COLUMNS, else 80.
int terminal_columns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  const char *columns = std::getenv("COLUMNS");
  const int n = columns ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

// "upload [####    ] 100% 3319/3319 chunks", as wide as the terminal less
// one column (a line that fills the last column wraps on some terminals);
// the bar shrinks first, then the counts go, down to the percentage alone.
void draw_bar(std::uint32_t done) {
  char tail[48];
  // The count as wide as its end, so that the bar keeps its width.
  const int digits = std::snprintf(nullptr, 0, "%u", kChunks);
  std::snprintf(tail, sizeof tail, " %3u%% %*u/%u chunks", done * 100 / kChunks, digits, done,
                kChunks);
  const int room = g_watch.columns - 1;
  int width = room - static_cast<int>(std::strlen("upload []") + std::strlen(tail));
  if (width < 10) {
    std::snprintf(tail, sizeof tail, " %3u%%", done * 100 / kChunks);
    width = room - static_cast<int>(std::strlen("upload []") + std::strlen(tail));
  }
  if (width < 0) width = 0;
  const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * width / kChunks);
  std::printf("\rupload [%s%*s]%s", std::string(filled, '#').c_str(), width - filled, "", tail);
  std::fflush(stdout);
}

// The phases of an upload, told from the requests the loader sends.
void progress(const Setup &s, const unsigned char *data, int result) {
  const bool ok = result > 0;
  switch (s.bRequest) {
    case varnel::kReqConfigBegin:
      say("init: configuration begin (0xE3)%s", ok ? "" : " failed");
      break;
    case varnel::kReqConfigData:
      if (s.wValue == 1 && s.wLength == 1 && data[0] == varnel::kImageClosingByte) {
        if (g_watch.terminal) draw_bar(g_watch.chunks);
        say("init: image sent (%u chunks), closing byte 0xFF sent", g_watch.chunks);
        break;
      }
      ++g_watch.chunks;
      if (g_watch.terminal) {
        if (g_watch.chunks == 1) std::fputc('\n', stdout);
        if (g_watch.chunks % 16 == 0 || g_watch.chunks == kChunks) draw_bar(g_watch.chunks);
      } else if (g_watch.chunks == 1) {
        say("init: uploading %u bytes in %u chunks of at most %u bytes", varnel::kImageSize,
            kChunks, varnel::kImageChunk);
      }
      break;
    case varnel::kReqConfigStatus:
      say("init: configuration status 0x%02X%s", ok ? data[0] : 0,
          ok && data[0] ? ", waiting one second for the receiver" : "");
      break;
    case varnel::kReqFifoRestartQuery:
      say("init: FIFO restart %s (reply 0x%02X)",
          ok && (data[0] & 1) ? "requested" : "not requested", ok ? data[0] : 0);
      break;
    case varnel::kReqFifoStop:
      say("init: sample FIFO stopped (0xEB), waiting one second");
      break;
    case varnel::kReqFifoInit:
      say("init: sample FIFO initialised (0xE8)");
      break;
    default:
      break;
  }
}

// The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), 0 until one came.
volatile sig_atomic_t g_signal = 0;
timespec g_signal_at{};
// Set while a request is with the receiver (between sending and its answer).
volatile sig_atomic_t g_in_transfer = 0;

// The launcher this process runs under (varnel --sim), else 0.
pid_t g_launcher = 0;

// Digits of n into text, for a line written from a signal handler.
char *put_number(char *text, std::size_t n) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *text++ = digits[--count];
  return text;
}

// Writes "\nvarnel: WHAT STEP, request N AFTER\n" and ends the process:
// from a signal handler, where stdio cannot be used.
[[noreturn]] void leave(const char *what, const char *after, int status) {
  char line[192];
  char *at = line;
  auto put = [&at](const char *text) {
    const std::size_t n = std::strlen(text);
    std::memcpy(at, text, n);
    at += n;
  };
  put("\nvarnel: ");
  put(what);
  put(*g_watch.step ? g_watch.step : "the start");
  put(", request ");
  at = put_number(at, g_watch.requests + (g_in_transfer ? 1 : 0));
  put(after);
  put("\n");
  [[maybe_unused]] const ssize_t n =
      write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
  _exit(status);
}

// The first signal stops the run at its next whole step. Another one a
// moment later ends the process at once; within 200 ms it is the same signal
// once more (a kill of the whole process group reaches this process both
// directly and through the launcher).
void on_signal(int sig) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (g_signal == 0) {
    g_signal_at = now;
    g_signal = sig;
    // A request the receiver never answers would hold the stop back for
    // good: a second later it is left unanswered.
    if (g_in_transfer) alarm(1);
    return;
  }
  const long long ms =
      (now.tv_sec - g_signal_at.tv_sec) * 1000LL + (now.tv_nsec - g_signal_at.tv_nsec) / 1'000'000;
  if (ms < 200) return;
  leave("interrupted again during ", "", 128 + sig);
}

void on_alarm(int) {
  if (g_in_transfer && g_signal)
    leave("interrupted during ", ", which the receiver has not answered", 128 + g_signal);
}

// umockdev's preload aborts the process when the virtual receiver's socket
// goes away mid-request: the launcher was killed (its SIGTERM to this child
// follows). That is said in one line and is a failure of the run, not an
// abort; any other abort stays one.
void on_abort(int) {
  for (int i = 0; i < 50 && getppid() == g_launcher; ++i) {
    const timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  if (g_launcher != 0 && getppid() != g_launcher)
    leave("the virtual receiver is gone, its launcher ended, during ", "", 1);
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

using ControlTransfer = int (*)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                                unsigned char *, uint16_t, unsigned int);

}  // namespace

bool capture_to(const std::string &path, std::uint8_t bus, std::uint8_t address) {
  return g_watch.pcap.open(path, bus, address);
}

void set_step(const char *name) { g_watch.step = name; }

void set_timeout(unsigned int milliseconds) { g_watch.timeout_ms = milliseconds; }

void begin_upload() {
  g_watch.chunks = 0;
  g_watch.terminal = isatty(STDOUT_FILENO);
  if (g_watch.terminal) g_watch.columns = terminal_columns();
  g_watch.init_running = true;
}

std::size_t end_upload() {
  g_watch.init_running = false;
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

void catch_interruptions(pid_t launcher) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART: a request under way (through umockdev's socket too) goes on
  // to its end.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  struct sigaction alarm_sa {};
  alarm_sa.sa_handler = on_alarm;
  sigemptyset(&alarm_sa.sa_mask);
  alarm_sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &alarm_sa, nullptr);
  g_launcher = launcher;
  if (launcher == 0) return;
  struct sigaction abort_sa {};
  abort_sa.sa_handler = on_abort;
  sigemptyset(&abort_sa.sa_mask);
  sigaction(SIGABRT, &abort_sa, nullptr);
  // A write to the socket of a launcher gone fails (then the preload aborts)
  // instead of ending the process silently.
  signal(SIGPIPE, SIG_IGN);
}

void stop_if_interrupted() {
  const int sig = g_signal;
  if (sig == 0) return;
  complain("interrupted during %s, request %zu", *g_watch.step ? g_watch.step : "the start",
           g_watch.requests);
  std::fflush(nullptr);  // what the libraries printed, too
  g_watch.pcap.close();  // every record in it is whole
  _exit(128 + sig);
}

int finish_capture() {
  g_watch.pcap.close();
  return g_watch.pcap.write_error();
}

bool receiver_gone() { return g_watch.gone; }

void report_gone() {
  if (g_watch.not_answering) {
    complain("%s: receiver not answering: request %zu (0x%02X) gave no reply in %g s",
             g_watch.gone_step, g_watch.gone_at, g_watch.gone_request, g_watch.waited_ms / 1000.0);
    return;
  }
  complain(
      "%s: the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) at request %zu (0x%02X); "
      "%zu requests failed from there",
      g_watch.gone_step, g_watch.gone_at, g_watch.gone_request, g_watch.gone_failed);
}

}  // namespace varnel::tool

using varnel::tool::g_watch;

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
  if (g_watch.not_answering) return LIBUSB_ERROR_TIMEOUT;
  const unsigned int ours = g_watch.timeout_ms;
  const unsigned int wait =
      timeout == 0 || ours == 0 ? std::max(timeout, ours) : std::min(timeout, ours);
  varnel::tool::g_in_transfer = 1;
  const int result = real(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, wait);
  varnel::tool::g_in_transfer = 0;
  // A transfer that timed out was submitted and never completed.
  if (result == LIBUSB_ERROR_TIMEOUT)
    g_watch.pcap.submitted(s, data);
  else
    g_watch.pcap.control(s, data, result);
  ++g_watch.requests;
  if ((result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_TIMEOUT) && !g_watch.gone) {
    g_watch.gone = true;
    g_watch.not_answering = result == LIBUSB_ERROR_TIMEOUT;
    g_watch.waited_ms = wait;
    g_watch.gone_at = g_watch.requests;
    g_watch.gone_request = bRequest;
    g_watch.gone_step = g_watch.step;
  }
  if (g_watch.gone && result < 0) ++g_watch.gone_failed;
  if (result < 0) g_watch.failures.push_back({s, result});
  if (g_watch.init_running) varnel::tool::progress(s, data, result);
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
  if (g_watch.gone) return 0;
  const unsigned int left = real(seconds);  // a signal ends it early
  varnel::tool::stop_if_interrupted();
  return left;
}
