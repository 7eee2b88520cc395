// SPDX-License-Identifier: MIT
// The fixtures of the tests that run the host tool against a virtual receiver
// of their own: the tool as a child that sees this process's receiver (its
// trace shows every request the tool sent), chosen by the receiver's IDs.
// The including test names the built tool in VARNEL_TOOL.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.hpp"
#include "virtual_receiver_test.hpp"

#ifndef VARNEL_TOOL
#error "VARNEL_TOOL names the host tool these fixtures run"
#endif

namespace varnel::test {

class ToolTest : public VirtualReceiverTest {
 protected:
  // varnel --device IDS, then `options`, then args: what it printed and its status.
  ToolRun varnel(const std::vector<std::string> &args) const {
    std::vector<std::string> argv{VARNEL_TOOL, "--device", receiver_ids()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, true);
  }

  // Given to every run of the case before its own arguments (a capture, say).
  std::vector<std::string> options;
};

// ... with a folder of the case's own, removed after it with what the case
// wrote there; the receiver captures every transfer it sees into it.
class ToolInFolderTest : public ToolTest {
 protected:
  void SetUp() override {
    dir = temporary_directory();
    ASSERT_FALSE(dir.empty());
    receiver_capture = dir + "/receiver.pcap";
    ToolTest::SetUp();
  }
  void TearDown() override {
    ToolTest::TearDown();
    remove_tree(dir);
  }

  std::string dir;
};

}  // namespace varnel::test
