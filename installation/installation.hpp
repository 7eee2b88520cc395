// SPDX-License-Identifier: MIT
// Where the running program is installed: its executable and folder, and
// whether that folder is one of the build tree. varnel finds the libraries
// and the launcher from here, the child launcher the yield library.
#pragma once

#include <string>

namespace varnel {

// This executable's path (/proc/self/exe); empty when it cannot be read.
std::string executable_path();

// The folder of executable_path(); "." when it cannot be read.
std::string executable_dir();

// Whether the executable's folder is `dir` itself, both as real paths (an
// install that lies inside a build tree is still an install).
bool runs_from(const char *dir);

}  // namespace varnel
