// SPDX-License-Identifier: MIT
// Standard input, output and error as a tool finds them at start. One that is
// closed is held by /dev/null opened the other way round (standard output
// read-only): no file the process opens later (glib's eventfd, a capture)
// becomes descriptor 1 and takes the tool's output or its child's, and a
// write to it still fails (EBADF), as it would have on the closed descriptor.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace varnel::tool {

inline void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as the ones below it are open.
    const int held = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (held != fd && held >= 0) close(held);
  }
}

// Flushes standard output: 0 when everything written there arrived, else
// the errno of the failure (EIO when only the stream's error flag tells).
// A tool whose text went nowhere (a full disk, a closed descriptor) has
// failed, whatever it did besides.
inline int standard_output_write_error() {
  errno = 0;
  if (std::fflush(stdout) != 0) return errno != 0 ? errno : EIO;
  return std::ferror(stdout) ? EIO : 0;
}

}  // namespace varnel::tool
