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
  return std::string(path, static_cast<std::size_t>(n));
}

std::string executable_dir() {
  const std::string path = executable_path();
  if (path.empty()) return ".";
  return path.substr(0, path.rfind('/'));
}

std::string build_tree() {
  std::string dir = executable_dir();
  if (dir.empty() || dir[0] != '/') return "";
  while (!dir.empty()) {
    if (access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0) return dir;
    dir.erase(dir.rfind('/'));
  }
  return "";
}

bool runs_from_build_folder(const char *dir) {
  const std::string top = build_tree();
  if (top.empty()) return false;
  char *real = realpath((top + "/" + dir).c_str(), nullptr);
  const bool same = real && executable_dir() == real;
  std::free(real);
  return same;
}

}  // namespace varnel
