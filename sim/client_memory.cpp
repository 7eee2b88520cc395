// SPDX-License-Identifier: MIT
#include "client_memory.hpp"

#include <dirent.h>
#include <errno.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace varnel::sim {
namespace {

// Moves bytes between this process and another one with a single system call per batch, and
// searches this process and its descendants for the one that holds known bytes at a known address.
// read_client and write_client differ only in the system call they pass to transfer. find_client
// probes with read_client, so a process that refuses access simply counts as no match.
constexpr std::size_t kMaxSpans = 8;

template <typename Call>
int transfer(pid_t pid, std::initializer_list<ClientSpan> spans, Call call) {
  if (spans.size() > kMaxSpans) return EINVAL;
  iovec local[kMaxSpans], remote[kMaxSpans];
  std::size_t n = 0, total = 0;
  for (const ClientSpan &s : spans) {
    local[n] = {s.local, s.size};
    remote[n] = {reinterpret_cast<void *>(static_cast<std::uintptr_t>(s.address)), s.size};
    total += s.size;
    ++n;
  }
  const ssize_t done = call(pid, local, n, remote, n, 0);
  if (done < 0) return errno;
  // A transfer can end early and still return a count: spans of 8 and 64 bytes with the second
  // unmapped give 8, not 72, and errno is not set for it.
  return static_cast<std::size_t>(done) == total ? 0 : EFAULT;  // stopped at a bad address
}

// The children of every thread of `pid`, appended to `out`.
void children_of(pid_t pid, std::vector<pid_t> *out) {
  char dir_path[64];
  std::snprintf(dir_path, sizeof dir_path, "/proc/%d/task", static_cast<int>(pid));
  DIR *tasks = opendir(dir_path);
  if (!tasks) return;
  while (dirent *e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = std::string(dir_path) + "/" + e->d_name + "/children";
    if (std::FILE *f = std::fopen(path.c_str(), "r")) {
      for (int child; std::fscanf(f, "%d", &child) == 1;) out->push_back(child);
      std::fclose(f);
    }
  }
  closedir(tasks);
}

}  // namespace

int read_client(pid_t pid, std::initializer_list<ClientSpan> spans) {
  return transfer(pid, spans, process_vm_readv);
}

int write_client(pid_t pid, std::initializer_list<ClientSpan> spans) {
  return transfer(pid, spans, process_vm_writev);
}

pid_t find_client(const void *expected, std::size_t n, std::uint64_t address) {
  std::vector<pid_t> candidates{getpid()};
  std::vector<unsigned char> seen(n);
  pid_t found = 0;
  // Breadth first through the descendants; a bound keeps a fork storm finite.
  for (std::size_t i = 0; i < candidates.size() && i < 4096; ++i) {
    if (read_client(candidates[i], {{address, seen.data(), n}}) == 0 &&
        std::memcmp(seen.data(), expected, n) == 0) {
      // Processes forked alike hold the same urb at the same address.
      if (found) return 0;
      found = candidates[i];
    }
    // The children join the end of the list being walked, and size() is read again each round. The
    // pid goes in by value, so growth of the vector cannot disturb it.
    children_of(candidates[i], &candidates);
  }
  return found;
}

}  // namespace varnel::sim
