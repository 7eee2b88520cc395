// SPDX-License-Identifier: MIT
#include "bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varnel::files {

namespace {

const char *kind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

}  // namespace

bool read_bounded(const std::string &path, std::size_t limit, Contents *out, std::string *reason) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer before fstat
  // could tell what it is. It changes nothing for a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *reason = std::strerror(EISDIR);
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    *reason = std::string("not a regular file (") + kind(st.st_mode) + ")";
    ok = false;
  }
  out->bytes.assign(ok ? limit + 1 : 0, 0);
  std::size_t got = 0;
  while (ok && got < out->bytes.size()) {
    const ssize_t n = read(fd, out->bytes.data() + got, out->bytes.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      *reason = std::strerror(errno);
      ok = false;
    }
  }
  close(fd);
  if (!ok) return false;
  out->bytes.resize(got);
  // Read to the end, the count is the size; stopped at the bound, the file
  // says how much more it holds (a /proc file says 0: then at least this).
  out->size =
      got <= limit ? got : std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), got);
  return true;
}

}  // namespace varnel::files
