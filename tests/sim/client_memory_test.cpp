// SPDX-License-Identifier: MIT
// The direct path finds its host by the bytes of the host's first urb at the
// urb's address, among this process and its descendants. Forked children
// hold the same bytes at the same address: when two of them do, the host
// cannot be told and the direct path must refuse (0), leaving the transfer
// to umockdev's resolve; one that does alone is the host.
#include "client_memory.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace varnel::sim {
namespace {

// Stands for a urb: the same address in this process and every child.
alignas(64) unsigned char g_urb[64];

struct Holders {
  const char *name;
  int children;       // forked with the bytes
  int keep;           // of them, how many keep them (the others change theirs)
  bool parent_keeps;  // whether this process keeps them too
  int expected;       // -1: none found (0); 0: this process; k: child k (from 1)
};
void PrintTo(const Holders &c, std::ostream *os) { *os << c.name; }

class FindClient : public ::testing::TestWithParam<Holders> {};

TEST_P(FindClient, NamesTheOneHolderOrNone) {
  const Holders &c = GetParam();
  for (std::size_t i = 0; i < sizeof g_urb; ++i) g_urb[i] = static_cast<unsigned char>(i * 7 + 1);
  const std::vector<unsigned char> expected(g_urb, g_urb + sizeof g_urb);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int k = 1; k <= c.children; ++k) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      if (k > c.keep) g_urb[0] ^= 0xFF;
      char byte = 1;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // Held until the parent has looked: its end of the pipe closes.
      while (read(go[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  for (int k = 0; k < c.children; ++k) {
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
  }
  if (!c.parent_keeps) std::memset(g_urb, 0, sizeof g_urb);
  const pid_t found =
      find_client(expected.data(), expected.size(), reinterpret_cast<std::uintptr_t>(g_urb));
  close(go[1]);
  close(ready[0]);
  for (pid_t pid : pids) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  const pid_t wanted = c.expected < 0 ? 0 : c.expected == 0 ? getpid() : pids[c.expected - 1];
  EXPECT_EQ(found, wanted);
}

INSTANTIATE_TEST_SUITE_P(ClientMemory, FindClient,
                         ::testing::Values(Holders{"this_process_alone", 0, 0, true, 0},
                                           Holders{"one_child_of_one", 1, 1, false, 1},
                                           Holders{"one_child_of_two", 2, 1, false, 1},
                                           Holders{"two_children_alike", 2, 2, false, -1},
                                           Holders{"this_process_and_a_child_alike", 1, 1, true,
                                                   -1},
                                           Holders{"none", 2, 0, false, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::sim
