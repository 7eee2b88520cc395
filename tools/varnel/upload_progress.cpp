// SPDX-License-Identifier: MIT
#include "upload_progress.hpp"

#include <libusb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output.hpp"
#include "requests.hpp"

namespace varnel::tool {
namespace {

using usb::Setup;

constexpr std::uint32_t kChunks =
    (varnel::kImageSize + varnel::kImageChunk - 1) / varnel::kImageChunk;

struct Upload {
  bool running = false;
  bool terminal = false;
  int columns = 80;
  std::uint32_t chunks = 0;
} g_upload;

// No bar is drawn wider than this: a window or a COLUMNS of any size gives
// at most this many bytes a drawing (COLUMNS=2000000 wrote 418 MB an upload).
constexpr int kMaxColumns = 1000;

// The terminal's width in columns: the window's (at most kMaxColumns), else
// COLUMNS when it is a decimal number from 1 to kMaxColumns, else 80.
int terminal_columns() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return ws.ws_col < kMaxColumns ? ws.ws_col : kMaxColumns;
  const char *columns = std::getenv("COLUMNS");
  if (columns && *columns >= '0' && *columns <= '9') {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(columns, &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= kMaxColumns) return static_cast<int>(n);
  }
  return 80;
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
  const int room = g_upload.columns - 1;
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

// A request of the loader's that brought no reply byte, which the loader
// takes as 0: a stall (the receiver refused it), a failure, or an empty reply.
std::string without_reply(int result) {
  if (result == LIBUSB_ERROR_PIPE) return "stalled (LIBUSB_ERROR_PIPE)";
  if (result < 0) return std::string("failed (") + libusb_error_name(result) + ")";
  return "gave no byte";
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
        if (g_upload.terminal) draw_bar(g_upload.chunks);
        say("init: image sent (%u chunks), closing byte 0xFF sent", g_upload.chunks);
        break;
      }
      ++g_upload.chunks;
      if (g_upload.terminal) {
        if (g_upload.chunks == 1) std::fputc('\n', stdout);
        if (g_upload.chunks % 16 == 0 || g_upload.chunks == kChunks) draw_bar(g_upload.chunks);
      } else if (g_upload.chunks == 1) {
        say("init: uploading %u bytes in %u chunks of at most %u bytes", varnel::kImageSize,
            kChunks, varnel::kImageChunk);
      }
      break;
    case varnel::kReqConfigStatus:
      if (ok)
        say("init: configuration status 0x%02X%s", data[0],
            data[0] ? ", waiting one second for the receiver" : "");
      else
        say("init: configuration status request %s: status 0", without_reply(result).c_str());
      break;
    case varnel::kReqFifoRestartQuery:
      if (ok)
        say("init: FIFO restart %s (reply 0x%02X)", data[0] & 1 ? "requested" : "not requested",
            data[0]);
      else
        say("init: FIFO restart query %s: no restart", without_reply(result).c_str());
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

}  // namespace

void start_upload_progress() {
  g_upload.chunks = 0;
  g_upload.terminal = isatty(STDOUT_FILENO);
  if (g_upload.terminal) g_upload.columns = terminal_columns();
  g_upload.running = true;
}

void stop_upload_progress() { g_upload.running = false; }

bool upload_progress_running() { return g_upload.running; }

void tell_upload_progress(const Setup &s, const unsigned char *data, int result) {
  progress(s, data, result);
}

}  // namespace varnel::tool
