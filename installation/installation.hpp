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

// The top of the build tree that holds the folder `dir`: the nearest folder
// at or above its real path that holds CMakeCache.txt; empty for a folder of
// no build tree. Found at run time, so no build folder is written into a
// program (two builds in different folders give the same files).
std::string build_tree_of(const std::string &dir);

// build_tree_of(executable_dir()): the build tree this program runs from.
std::string build_tree();

}  // namespace varnel
