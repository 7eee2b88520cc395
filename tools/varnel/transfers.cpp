#include "transfers.hpp"

#include <dlfcn.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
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
  std::uint32_t chunks = 0;
  struct Failure {
    Setup setup;
    int error;
  };
  std::vector<Failure> failures;  // since the last report
  std::size_t requests = 0;       // vendor requests of this run
  const char *step = "";          // the subcommand running
  // The first LIBUSB_ERROR_NO_DEVICE: from there on every request fails
  // alike, so one line tells it (report_unplugged()) instead of one per request.
  bool gone = false;
  std::size_t gone_at = 0;
  std::uint8_t gone_request = 0;
  std::size_t gone_failed = 0;
  const char *gone_step = "";
} g_watch;

void draw_bar(std::uint32_t done) {
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * kWidth / kChunks);
  std::printf("\rupload [%.*s%*s] %3u%% %u/%u chunks", filled,
              "########################################", kWidth - filled, "", done * 100 / kChunks,
              done, kChunks);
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

using ControlTransfer = int (*)(libusb_device_handle *, uint8_t, uint8_t, uint16_t, uint16_t,
                                unsigned char *, uint16_t, unsigned int);

}  // namespace

bool capture_to(const std::string &path, std::uint8_t bus, std::uint8_t address) {
  return g_watch.pcap.open(path, bus, address);
}

void set_step(const char *name) { g_watch.step = name; }

void begin_upload() {
  g_watch.chunks = 0;
  g_watch.terminal = isatty(STDOUT_FILENO);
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
    if (f.error == LIBUSB_ERROR_NO_DEVICE) continue;
    char what[64];
    std::snprintf(what, sizeof what, "request 0x%02X (wValue 0x%04X, wIndex 0x%04X) failed",
                  f.setup.bRequest, f.setup.wValue, f.setup.wIndex);
    libusb_failure(what, f.error);
  }
  g_watch.failures.clear();
}

bool receiver_gone() { return g_watch.gone; }

void report_unplugged() {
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
  const int result = real(handle, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeout);
  const varnel::usb::Setup s{bmRequestType, bRequest, wValue, wIndex, wLength};
  g_watch.pcap.control(s, data, result);
  ++g_watch.requests;
  if (result == LIBUSB_ERROR_NO_DEVICE && !g_watch.gone) {
    g_watch.gone = true;
    g_watch.gone_at = g_watch.requests;
    g_watch.gone_request = bRequest;
    g_watch.gone_step = g_watch.step;
  }
  if (g_watch.gone && result < 0) ++g_watch.gone_failed;
  if (result < 0) g_watch.failures.push_back({s, result});
  if (g_watch.init_running) varnel::tool::progress(s, data, result);
  return result;
}
