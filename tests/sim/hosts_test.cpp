// SPDX-License-Identifier: MIT
// Two host processes on the same receivers at the same moment, on the fast
// and the plain path: as usbfs keeps each open file's URBs to itself, each
// host gets its own transfers' answers, whatever the other does meanwhile.
// Two `varnel list` at once, round after round (programs of their own, laid
// out apart in memory), and two hosts forked before starting libusb (laid
// out alike: the same urb at the same address in both), reading strings, and
// leaving a request unanswered until their timeouts before that, and three
// hosts racing for each receiver's interface.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "requests.hpp"
#include "run_tool.hpp"
#include "umockdev.hpp"

namespace varnel::test {
namespace {

constexpr int kRounds = 40;

// Runs `argv` as the host with this process's two receivers.
struct Bus {
  std::deque<sim::Device> devices{2};
  sim::VirtualBus bus;
  explicit Bus(sim::Path path) : bus({{&devices[0], ""}, {&devices[1], ""}}, {}, false, path) {
    for (sim::Device &d : devices) d.keep_trace(false);
  }
};

int count(const std::string &text, const std::string &part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Hosts : public ::testing::TestWithParam<sim::Path> {};

TEST_P(Hosts, TwoVarnelListsAtOnceListBothReceivers) {
  Bus b(GetParam());
  ASSERT_TRUE(b.bus.ok()) << b.bus.error();
  const ToolRun alone = run_tool({VARNEL_TOOL, "list"}, true, GetParam());
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_NE(alone.out.find("VRN-SIM-0002"), std::string::npos) << alone.out;
  // Every round prints both listings, the first at once, the other when its
  // host is done; a round that fails ends the script with its statuses (124
  // for a host not done within 10 s).
  const std::string script =
      "list() { timeout -k 1 10 \"$0\" list; }\n"
      "i=0; while [ $i -lt $1 ]; do i=$((i + 1))\n"
      "  list >\"$2\" 2>&1 & list 2>&1; second=$?; wait $!; first=$?\n"
      "  cat \"$2\"\n"
      "  [ $first = 0 ] && [ $second = 0 ] || { echo \"round $i: $first $second\"; exit 1; }\n"
      "done";
  char listing[] = "/tmp/varnel-hosts.XXXXXX";
  close(mkstemp(listing));
  const ToolRun run = run_tool({"sh", "-c", script, VARNEL_TOOL, std::to_string(kRounds), listing},
                               true, GetParam());
  unlink(listing);
  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() -
                                             std::min<std::size_t>(run.out.size(), 2000))
                           << run.err;
  EXPECT_EQ(count(run.out, alone.out), 2 * kRounds) << run.err;
}

// usb_hosts' report for both receivers: each of the two hosts read every
// receiver's strings alike in every round.
void expect_both_hosts_read_both(const ToolRun &run) {
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const char *k : {"1", "2"})
    for (const char *port_serial : {"1-1 Varnel|Varnel virtual receiver|VRN-SIM-0001\n",
                                    "1-2 Varnel|Varnel virtual receiver|VRN-SIM-0002\n"})
      EXPECT_EQ(count(run.out, std::string("host ") + k + ": " + port_serial), 1) << run.out;
}

TEST_P(Hosts, TwoForkedHostsReadTheSameReceivers) {
  Bus b(GetParam());
  ASSERT_TRUE(b.bus.ok()) << b.bus.error();
  expect_both_hosts_read_both(
      run_tool({USB_HOSTS, "2", std::to_string(kRounds)}, true, GetParam()));
}

// Each host's unanswered request is discarded at its timeout and completes
// for that host alone; the other host's own stays pending until its own.
TEST_P(Hosts, TwoForkedHostsTimeOutOnTheirOwnRequests) {
  Bus b(GetParam());
  ASSERT_TRUE(b.bus.ok()) << b.bus.error();
  for (sim::Device &d : b.devices) d.on(kReqFirmwareVersion, sim::Reply::hang());
  expect_both_hosts_read_both(
      run_tool({USB_HOSTS, "2", "4", std::to_string(kReqFirmwareVersion)}, true, GetParam()));
}

// Three hosts claim both receivers at the same moment: as in usbfs, each
// receiver's interface goes to exactly one of them, the others are refused.
TEST_P(Hosts, ForkedHostsClaimingAtOnceEachReceiverGoesToOne) {
  Bus b(GetParam());
  ASSERT_TRUE(b.bus.ok()) << b.bus.error();
  const ToolRun run = run_tool({USB_HOSTS, "3", "claim"}, true, GetParam());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const char *port : {"1-1", "1-2"}) {
    EXPECT_EQ(count(run.out, std::string(": ") + port + " claim ok\n"), 1) << run.out;
    EXPECT_EQ(count(run.out, std::string(": ") + port + " claim LIBUSB_ERROR_BUSY\n"), 2)
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Hosts, ::testing::Values(sim::Path::Fast, sim::Path::Plain),
                         [](const auto &info) {
                           return info.param == sim::Path::Fast ? "fast" : "plain";
                         });

}  // namespace
}  // namespace varnel::test
