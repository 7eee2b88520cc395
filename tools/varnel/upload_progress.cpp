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

namespace varnel::tool {
namespace {

struct Upload {
  bool running = false;
  bool terminal = false;
  int columns = 80;
  std::uint32_t chunks = 0, total = 1;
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
  const std::uint32_t total = g_upload.total;
  char tail[48];
  // The count as wide as its end, so that the bar keeps its width.
  const int digits = std::snprintf(nullptr, 0, "%u", total);
  std::snprintf(tail, sizeof tail, " %3u%% %*u/%u chunks", done * 100 / total, digits, done, total);
  const int room = g_upload.columns - 1;
  int width = room - static_cast<int>(std::strlen("upload []") + std::strlen(tail));
  if (width < 10) {
    std::snprintf(tail, sizeof tail, " %3u%%", done * 100 / total);
    width = room - static_cast<int>(std::strlen("upload []") + std::strlen(tail));
  }
  if (width < 0) width = 0;
  const int filled = static_cast<int>(static_cast<std::uint64_t>(done) * width / total);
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

// The phases of an upload as the host library tells them.
void progress(const varnel_host_upload_progress &p) {
  const bool ok = p.status > 0;
  g_upload.total = p.chunks_total ? p.chunks_total : 1;
  switch (p.phase) {
    case VARNEL_HOST_UPLOAD_BEGIN:
      say("init: configuration begin (0xE3)%s", ok ? "" : " failed");
      break;
    case VARNEL_HOST_UPLOAD_CLOSED:
      if (g_upload.terminal) draw_bar(g_upload.chunks);
      say("init: image sent (%u chunks), closing byte 0xFF sent", g_upload.chunks);
      break;
    case VARNEL_HOST_UPLOAD_CHUNK:
      g_upload.chunks = p.chunks_sent;
      if (g_upload.terminal) {
        if (g_upload.chunks == 1) std::fputc('\n', stdout);
        if (g_upload.chunks % 16 == 0 || g_upload.chunks == p.chunks_total)
          draw_bar(g_upload.chunks);
      } else if (g_upload.chunks == 1) {
        say("init: uploading %u bytes in %u chunks of at most %u bytes", p.image_bytes,
            p.chunks_total, p.chunk_bytes);
      }
      break;
    case VARNEL_HOST_UPLOAD_STATUS:
      if (ok)
        say("init: configuration status 0x%02X%s", p.reply,
            p.reply ? ", waiting one second for the receiver" : "");
      else
        say("init: configuration status request %s: status 0", without_reply(p.status).c_str());
      break;
    case VARNEL_HOST_UPLOAD_RESTART_QUERY:
      if (ok)
        say("init: FIFO restart %s (reply 0x%02X)", p.reply & 1 ? "requested" : "not requested",
            p.reply);
      else
        say("init: FIFO restart query %s: no restart", without_reply(p.status).c_str());
      break;
    case VARNEL_HOST_UPLOAD_FIFO_STOP:
      say("init: sample FIFO stopped (0xEB), waiting one second");
      break;
    case VARNEL_HOST_UPLOAD_FIFO_INIT:
      say("init: sample FIFO initialised (0xE8)");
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

void tell_upload_progress(void *, const varnel_host_upload_progress *p) {
  if (g_upload.running) progress(*p);
}

}  // namespace varnel::tool
