// SPDX-License-Identifier: MIT
#include "installation.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace varnel {

std::string executable_path() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  // readlink writes no terminating null, so its count sets the string's length.
  return std::string(path, static_cast<std::size_t>(n));
}

std::string executable_dir() {
  const std::string path = executable_path();
  if (path.empty()) return ".";
  return path.substr(0, path.rfind('/'));
}

bool runs_from(const char *dir) {
  char *real = realpath(dir, nullptr);
  // False when dir does not resolve, and also for the "." fallback, which never equals the
  // absolute path realpath returns.
  const bool same = real && executable_dir() == real;
  std::free(real);
  return same;
}

}  // namespace varnel
