// SPDX-License-Identifier: MIT
#include "headroom.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace varnel::sim {
namespace {

// Descriptors a run takes besides those open now: the testbed's files and
// sockets, GLib's wakeup and eventfds, the command's libraries and its
// device node (measured: 20 in all for one receiver, 28 for fifteen), with
// room to spare.
constexpr std::size_t kDescriptors = 24;

// Raises the soft limit toward `wanted` within the hard one; the soft limit after.
rlim_t raised(int resource, rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) return RLIM_INFINITY;  // cannot tell: let it try
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
  const rlim_t cur = limit.rlim_cur;
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
  return setrlimit(resource, &limit) == 0 ? limit.rlim_cur : cur;
}

// Descriptors open now; 0 when they cannot be counted (no descriptor left for
// the listing: none to spare either).
std::size_t open_descriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  std::size_t n = 0;
  while (const dirent *e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the listing's own
}

}  // namespace

std::string missing_headroom(std::size_t receivers) {
  const std::size_t in_use = open_descriptors();
  const rlim_t wanted = (in_use == 0 ? 3 : in_use) + kDescriptors + receivers;
  if (const rlim_t allowed = raised(RLIMIT_NOFILE, wanted); in_use == 0 || allowed < wanted)
    return "it needs " + std::to_string(wanted) + " file descriptors, ulimit -n allows " +
           std::to_string(allowed) + " (EMFILE)";
  // GLib's two threads (its main loop, the testbed's worker) each take a
  // stack of the default size: room for three stacks and 8 MB besides
  // (measured: one receiver needs 19 MB more than the launcher has here with
  // 8 MB stacks), taken and given back at once.
  std::size_t stack = 8u << 20;
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  const std::size_t room = 3 * stack + (8u << 20);
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    as.rlim_cur = as.rlim_max;
    setrlimit(RLIMIT_AS, &as);
  }
  void *probe = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED)
    return "its threads need " + std::to_string(room >> 20) +
           " MB of address space that ulimit -v does not leave (ENOMEM)";
  munmap(probe, room);
  return {};
}

}  // namespace varnel::sim
