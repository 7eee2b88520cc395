// SPDX-License-Identifier: MIT
#include "testbed_folder.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace varnel::sim {

namespace {

// umockdev makes its folder in TMPDIR (else /tmp) and its ioctl sockets
// under it; a folder it cannot make is a glib trap there, a socket path past
// 106 characters (measured with umockdev 0.17) a stream of warnings and a
// receiver that never answers. Both are told here, in one line, first.
constexpr std::size_t kSocketPathMax = 106;

}  // namespace

std::string testbed_place_problem(const std::string &devnode) {
  const char *tmpdir = std::getenv("TMPDIR");
  const bool set = tmpdir && *tmpdir;
  const std::string dir = set ? tmpdir : "/tmp";
  const std::string named = set ? "TMPDIR " + dir : dir;
  const std::size_t longest =
      kSocketPathMax - std::strlen("/umockdev.XXXXXX/ioctl") - devnode.size();
  if (dir.size() > longest)
    return named + " is " + std::to_string(dir.size()) +
           " characters long; the virtual receiver's socket path allows at most " +
           std::to_string(longest) + ": give a shorter TMPDIR";
  std::string probe = dir + "/varnel-sim.XXXXXX";
  if (!mkdtemp(probe.data()))
    return "cannot make the virtual receiver's folder in " + named + ": " + std::strerror(errno);
  rmdir(probe.c_str());
  return {};
}

// It waits on a pipe whose only writer is this process and runs rm -rf when
// the pipe closes unwritten. A byte on the pipe says the folder is gone. It is
// started through a short-lived middle process, so it is no child of this one
// (whose children are the host program alone).
int start_cleaner(const std::string &folder) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  // Far from 0, 1 and 2, which the cleaner points at /dev/null.
  const int wait_on = fcntl(p[0], F_DUPFD_CLOEXEC, 10);
  close(p[0]);
  if (wait_on < 0) {
    close(p[1]);
    return -1;
  }
  std::string path = folder;
  char rm[] = "rm", rf[] = "-rf", end[] = "--";
  char *argv[] = {rm, rf, end, path.data(), nullptr};
  const pid_t middle = fork();
  if (middle == 0) {
    // Only async-signal-safe calls: other threads ran at fork.
    if (fork() != 0) _exit(0);
    setsid();  // no terminal's Ctrl-C or hangup reaches it
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // Holding no other descriptor: a pipe or socket of the parent's closes with it.
    close_range(3, static_cast<unsigned>(wait_on) - 1, 0);
    close_range(static_cast<unsigned>(wait_on) + 1, ~0U, 0);
    char byte = 0;
    ssize_t n = 0;
    while ((n = read(wait_on, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    execv("/bin/rm", argv);
    _exit(1);
  }
  close(wait_on);
  if (middle < 0) {
    close(p[1]);
    return -1;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return p[1];
}

void dismiss_cleaner(int tell) {
  if (tell < 0) return;
  // Told, it leaves at once; should the byte not get there, the closed pipe
  // makes it remove a folder that is already gone.
  const char gone = 1;
  [[maybe_unused]] const ssize_t told = write(tell, &gone, 1);
  close(tell);
}

}  // namespace varnel::sim
