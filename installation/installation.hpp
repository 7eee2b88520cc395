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

// The top of the build tree this executable runs from: the nearest folder
// above it that holds CMakeCache.txt, as a real path; empty for a program
// run from anywhere else. Found at run time, so no build folder is written
// into the program (two builds in different folders give the same files).
std::string build_tree();

// Whether this executable is the one built in the build tree's folder `dir`
// (relative to the tree's top, e.g. "tools/varnel"): an install that lies
// inside a build tree is still an install.
bool runs_from_build_folder(const char *dir);

}  // namespace varnel
