// SPDX-License-Identifier: MIT
// Runs one of the built tools as a user does and keeps what it printed. With
// the receiver, the child sees this process's virtual receiver (umockdev), so
// the test reads in the device's trace every request the tool sent.
#pragma once

#include <string>
#include <vector>

#include "umockdev.hpp"

namespace varnel::test {

struct ToolRun {
  int status = -1;  // exit status, 128 + signal, 127 when it could not start
  std::string out, err;
};

ToolRun run_tool(const std::vector<std::string> &argv, bool through_virtual_receiver,
                 sim::Path path = sim::default_path());

// The null-terminated argument vector of `args`, which must outlive it.
std::vector<char *> pointers(std::vector<std::string> &args);

// A file's bytes (empty when it cannot be read).
std::string slurp(const std::string &path);

// The lines of a tool's standard error, each without its newline; a last
// line without newline counts too.
std::vector<std::string> lines(const std::string &text);

// A new folder under /tmp for one test case's files ("" when it cannot be
// made), and the folder taken away again with everything in it.
std::string temporary_directory();
void remove_tree(const std::string &dir);

// The virtual receiver's IDs as the tool's --device takes them ("1209:0001").
std::string receiver_ids();

}  // namespace varnel::test
