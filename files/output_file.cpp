// SPDX-License-Identifier: MIT
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace varnel::files {

OutputFile open_output(const std::string &path) {
  OutputFile f;
  // O_NONBLOCK: on a FIFO no process reads the open fails (ENXIO) instead
  // of waiting for a reader.
  f.fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (f.fd < 0) {
    const int error = errno;
    struct stat st;
    const bool node = error == ENXIO && stat(path.c_str(), &st) == 0;
    f.error = node && S_ISFIFO(st.st_mode)   ? "a FIFO that no process reads"
              : node && S_ISSOCK(st.st_mode) ? "a socket, not a file"
                                             : std::strerror(error);
    errno = error;
    return f;
  }
  struct stat st;
  f.regular = fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode);
  // From here writes wait for a slow reader as any program's do; the first
  // signal still ends such a wait (interruptions.hpp).
  const int flags = fcntl(f.fd, F_GETFL);
  if (flags >= 0) fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

std::string write_and_close(int fd, const unsigned char *data, std::size_t size) {
  int error = 0;
  while (size > 0 && error == 0) {
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      error = n == 0 ? EIO : errno;
    }
  }
  if (close(fd) != 0 && error == 0) error = errno;
  return error ? std::strerror(error) : "";
}

}  // namespace varnel::files
