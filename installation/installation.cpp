// SPDX-License-Identifier: MIT
#include "installation.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace varnel {

std::string executable_path() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<std::size_t>(n));
}

std::string executable_dir() {
  const std::string path = executable_path();
  if (path.empty()) return ".";
  return path.substr(0, path.rfind('/'));
}

std::string build_tree_of(const std::string &dir) {
  // realpath allocates the result, freed below; on failure it is null, and the empty string skips
  // the search.
  char *real = realpath(dir.c_str(), nullptr);
  std::string at = real ? real : "";
  std::free(real);
  while (!at.empty() && at != "/") {
    if (access((at + "/CMakeCache.txt").c_str(), F_OK) == 0) return at;
    // Drops the last component: /b/host becomes /b, then empty, which ends the loop.
    at.erase(at.rfind('/'));
  }
  return "";
}

std::string build_tree() { return build_tree_of(executable_dir()); }

}  // namespace varnel
