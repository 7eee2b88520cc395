// SPDX-License-Identifier: MIT
#include "line_stream.hpp"

#include <unistd.h>

#include <cerrno>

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

ssize_t write_lines(void *cookie, const char *buffer, std::size_t size) {
  auto *line = static_cast<Line *>(cookie);
  std::size_t from = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] != '\n') {
      line->started = true;
      continue;
    }
    if (line->started) {
      line->started = false;
      continue;
    }
    // An empty line: write what came before the newline, skip it.
    if (!write_all(line->fd, buffer + from, i - from)) return -1;
    from = i + 1;
  }
  if (!write_all(line->fd, buffer + from, size - from)) return -1;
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
