// SPDX-License-Identifier: MIT
#include "line_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "transport.h"

namespace varnel::tool {
namespace {

struct Line {
  std::FILE *stream = nullptr;  // null: the slot is free
  int fd = -1;
  bool started = false;  // a character of the current line was written
};

// Static, not on the heap: standard output's stream lives until the process
// ends, after every destructor, and is never closed.
Line g_lines[4];

bool write_all(int fd, const char *bytes, std::size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, bytes, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// One character of a line, under the rule: no empty line.
void add(Line *line, std::string *out, char c) {
  if (c != '\n') {
    line->started = true;
  } else if (line->started) {
    line->started = false;
  } else {
    return;  // an empty line
  }
  out->push_back(c);
}

ssize_t write_lines(void *cookie, const char *buffer, std::size_t size) {
  auto *line = static_cast<Line *>(cookie);
  // The control library's notice of a failed transfer comes with no newline
  // at either end: it gets a line of its own here, as every other message
  // has. stdio hands over its whole buffer, so the notice is cut only where
  // a buffer fills up; there it passes as it came.
  constexpr std::string_view kNotice = VARNEL_TRANSFER_FAILED_NOTICE;
  const std::string_view text(buffer, size);
  std::string out;
  out.reserve(size + 2);
  for (std::size_t at = 0; at < size;) {
    const std::size_t notice = text.find(kNotice, at);
    for (; at < std::min(notice, size); ++at) add(line, &out, text[at]);
    if (notice == std::string_view::npos) break;
    if (line->started) out.push_back('\n');
    out.append(kNotice);
    out.push_back('\n');
    line->started = false;
    at = notice + kNotice.size();
  }
  if (!write_all(line->fd, out.data(), out.size())) return -1;
  return static_cast<ssize_t>(size);
}

// The descriptor stays open: it is the process's, the stream only writes to it.
int close_lines(void *cookie) {
  *static_cast<Line *>(cookie) = Line{};
  return 0;
}

}  // namespace

std::FILE *open_line_stream(int fd) {
  for (Line &line : g_lines) {
    if (line.stream) continue;
    const cookie_io_functions_t io{nullptr, write_lines, nullptr, close_lines};
    std::FILE *stream = fopencookie(&line, "w", io);
    if (!stream) return nullptr;
    line = Line{stream, fd, false};
    // Buffered as stdio buffers a stream on that descriptor.
    setvbuf(stream, nullptr, isatty(fd) ? _IOLBF : _IOFBF, BUFSIZ);
    return stream;
  }
  return nullptr;
}

bool line_open(std::FILE *stream) {
  for (const Line &line : g_lines)
    if (stream && line.stream == stream) return line.started;
  return false;
}

}  // namespace varnel::tool
