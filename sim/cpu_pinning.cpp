// SPDX-License-Identifier: MIT
#include "cpu_pinning.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace varnel::sim {
namespace {

// Applies `set` to every thread of this process; false if any refused.
bool set_all_threads(const cpu_set_t &set) {
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return sched_setaffinity(0, sizeof set, &set) == 0;
  bool ok = true;
  while (dirent *e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    ok = sched_setaffinity(tid, sizeof set, &set) == 0 && ok;
  }
  closedir(tasks);
  return ok;
}

// An fd holding the claim on `cpu`, or -1 when another run holds it. Read
// access is enough for flock, so another user's lock file works too.
int claim(const char *dir, int cpu) {
  const std::string path = std::string(dir) + "/varnel-sim-cpu" + std::to_string(cpu) + ".lock";
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  close(fd);
  return -1;
}

}  // namespace

bool CpuPin::pin(const char *claims_dir) {
  if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return false;
  const int allowed = CPU_COUNT(&saved_);
  if (allowed == 0) return false;
  int here = sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &saved_)) {
    for (here = 0; !CPU_ISSET(here, &saved_); ++here) {
    }
  }
  int chosen = here;
  for (int i = 0, cpu = here; i < CPU_SETSIZE; ++i, cpu = (cpu + 1) % CPU_SETSIZE) {
    if (!CPU_ISSET(cpu, &saved_)) continue;
    claim_fd_ = claim(claims_dir, cpu);
    if (claim_fd_ >= 0) {
      chosen = cpu;
      break;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(chosen, &one);
  if (!set_all_threads(one)) {
    set_all_threads(saved_);
    if (claim_fd_ >= 0) close(claim_fd_);
    claim_fd_ = -1;
    return false;
  }
  cpu_ = chosen;
  return true;
}

CpuPin::~CpuPin() {
  if (cpu_ >= 0) set_all_threads(saved_);
  if (claim_fd_ >= 0) close(claim_fd_);
}

}  // namespace varnel::sim
