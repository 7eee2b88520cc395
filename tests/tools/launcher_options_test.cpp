// SPDX-License-Identifier: MIT
// The launcher's options as a user meets them: the driver libraries' pauses
// skipped with the same output and each pause listed, the device node's
// access as udev would leave it (run as another user), a capture that fails
// mid-run, the most receivers behind its hub, and a receiver unplugged off
// the bus at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace varnel::test {
namespace {

ToolRun launch(const std::vector<std::string> &args) {
  std::vector<std::string> argv{VARNEL_SIM_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, false);
}

double timed(const std::vector<std::string> &argv, ToolRun *run) {
  const auto start = std::chrono::steady_clock::now();
  *run = run_tool(argv, false);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a session prints does not depend on the pauses: only its time does.
TEST(NoPauses, QuietSessionPrintsWhatARealTimeSessionPrints) {
  ToolRun real, skipped;
  const double real_s = timed({VARNEL_TOOL, "--sim", "--quiet", "session"}, &real);
  const double skipped_s =
      timed({VARNEL_TOOL, "--sim", "--no-pauses", "--quiet", "session"}, &skipped);
  ASSERT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, real.out);
  EXPECT_EQ(skipped.err, real.err);
  EXPECT_NE(real.out.find("session: done"), std::string::npos) << real.out;
  EXPECT_GE(real_s, 3.0);  // the libraries' three pauses
  EXPECT_LT(skipped_s, real_s - 2.0);
}

// Without --sim there is no launcher to pass it to: said, and the run goes
// on (on whatever real bus the machine has).
TEST(NoPauses, WithoutSimIsIgnoredWithAWarning) {
  const ToolRun r = run_tool({VARNEL_TOOL, "--no-pauses", "list"}, false);
  EXPECT_NE(r.err.find("varnel: --no-pauses applies to the virtual receiver only (--sim); "
                       "ignored\n"),
            std::string::npos)
      << r.err;
}

// --summary lists each skipped pause after the request it follows; the
// tool's own sleep, which the libraries take their pauses from, passes
// them on and they are still theirs.
struct Listed {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // of standard error
};
void PrintTo(const Listed &c, std::ostream *os) { *os << c.name; }

class PausesListed : public ::testing::TestWithParam<Listed> {};

TEST_P(PausesListed, OneLineEachAfterItsRequest) {
  const ToolRun r = launch(GetParam().args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.err), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, PausesListed,
    ::testing::Values(
        Listed{"session",
               {"--summary", "--no-pauses", "--", VARNEL_TOOL, "--quiet", "session"},
               {"varnel-sim: 3352 vendor requests, 0 standard requests",
                "varnel-sim: pause of 1 s skipped after vendor request 3322",
                "varnel-sim: pause of 1 s skipped after vendor request 3324",
                "varnel-sim: pause of 1 s skipped after vendor request 3342"}},
        Listed{"open_on_the_second_receiver",
               {"--receivers=2", "--summary", "--no-pauses", "--", VARNEL_TOOL, "--serial",
                "VRN-SIM-0002", "--quiet", "open"},
               {"varnel-sim: receiver 1: 0 vendor requests, 0 standard requests",
                "varnel-sim: receiver 2: 24 vendor requests, 0 standard requests",
                "varnel-sim: pause of 1 s skipped after vendor request 17 of receiver 2"}},
        // A host that loads a library of the drivers' name, no request sent.
        Listed{"fractions_before_any_request",
               {"--summary", "--no-pauses", "--", "/usr/bin/python3", "-c",
                "import ctypes, sys; sys.exit(ctypes.CDLL(sys.argv[1]).varnel_stand_in_pauses())",
                VARNEL_STAND_IN_LIB},
               {"varnel-sim: 0 vendor requests, 0 standard requests",
                "varnel-sim: pause of 0.250000 s skipped before any vendor request",
                "varnel-sim: pause of 0.500000 s skipped before any vendor request",
                "varnel-sim: pause of 2 s skipped before any vendor request"}},
        Listed{"real_time_lists_none",
               {"--summary", "--", VARNEL_TOOL, "--quiet", "open"},
               {"varnel-sim: 24 vendor requests, 0 standard requests"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The receiver's device node as udev leaves it, opened by a user who is
// neither root nor at the seat: refused (the tool's access hint, status 1)
// unless the rule gives it to plugdev and the user is a member.
struct AccessCase {
  const char *name;
  const char *access;
  const char *groups;  // setpriv's: --clear-groups or --groups=...
  bool opens;
};
void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }

class NodeAccess : public ::testing::TestWithParam<AccessCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "runs the tool as user nobody: needs root";
    // The launcher's folder and the testbed's, readable and writable by that user.
    ASSERT_NE(mkdtemp(dir_), nullptr);
    chmod(dir_, 0777);
    const ToolRun probe = as_nobody("--clear-groups", {VARNEL_TOOL, "--version"});
    if (probe.status != 0)
      GTEST_SKIP() << "user nobody cannot run the build tree's tools (" << probe.status << ")";
  }
  void TearDown() override { rmdir(dir_); }
  ToolRun as_nobody(const std::string &groups, const std::vector<std::string> &command) {
    std::vector<std::string> argv{"setpriv",
                                  "--reuid=nobody",
                                  "--regid=nogroup",
                                  groups,
                                  "env",
                                  "TMPDIR=" + std::string(dir_),
                                  "sh",
                                  "-c",
                                  "cd \"$TMPDIR\" && exec \"$@\"",
                                  "sh"};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_tool(argv, false);
  }
  char dir_[32] = "/tmp/varnel-access.XXXXXX";
};

TEST_P(NodeAccess, OpensOrGivesTheAccessHint) {
  const AccessCase &c = GetParam();
  const ToolRun r =
      as_nobody(c.groups, {VARNEL_SIM_TOOL, "--access", c.access, "--", VARNEL_TOOL, "info"});
  if (c.opens) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("serial VRN-SIM-0001"), std::string::npos) << r.out;
    return;
  }
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("varnel: no permission to open the receiver 1209:0001 "
                        "(LIBUSB_ERROR_ACCESS): ",
                        0),
            0u)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, NodeAccess,
    ::testing::Values(AccessCase{"seat_lets_the_launchers_user_in", "seat", "--clear-groups", true},
                      AccessCase{"rule_refuses_a_user_without_plugdev", "rule", "--clear-groups",
                                 false},
                      AccessCase{"rule_lets_a_plugdev_member_in", "rule", "--groups=plugdev", true},
                      AccessCase{"none_refuses_even_plugdev", "none", "--groups=plugdev", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Each node shows what udev would have given it: the receivers their
// --access, the root hub udev's default.
TEST(NodeAccessShown, OwnerGroupAndModeAsUdevLeavesThem) {
  const ToolRun r =
      launch({"--receivers", "3", "--access", "rule", "--receiver", "2", "--access", "none", "--",
              "stat", "-c", "%n %F %U %G %a", "/dev/bus/usb/001/001", "/dev/bus/usb/001/002",
              "/dev/bus/usb/001/003", "/dev/bus/usb/001/004"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "/dev/bus/usb/001/001 character special file root root 664",
                              "/dev/bus/usb/001/002 character special file root plugdev 660",
                              "/dev/bus/usb/001/003 character special file root root 664",
                              "/dev/bus/usb/001/004 character special file root plugdev 660"}));
}

// Root opens whatever the node's permissions (CAP_DAC_OVERRIDE), as on a
// real bus.
TEST(NodeAccessAsRoot, OpensEvenWithoutTheRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const ToolRun r = launch({"--access=none", "--", VARNEL_TOOL, "--quiet", "info"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A capture whose writes start failing during the run (a file-size limit
// just above the pcap header, SIGXFSZ ignored) ends the launcher with 1,
// naming the capture. Standard output and error are pipes: the limit is
// for the capture alone.
TEST(Launcher, CaptureFailingMidRunEndsWithOneNamingIt) {
  char dir[] = "/tmp/varnel-fsize.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pcap = std::string(dir) + "/run.pcap";
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Above the 24-byte header and the testbed's largest file (a uevent of
    // under 200 bytes), far below a capture of info.
    const rlimit limit{512, 512};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);
    dup2(err[1], 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(VARNEL_SIM_TOOL, VARNEL_SIM_TOOL, "--pcap", pcap.c_str(), "--", VARNEL_TOOL, "info",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  struct stat st {};
  stat(pcap.c_str(), &st);
  unlink(pcap.c_str());
  rmdir(dir);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_NE(text.find("varnel-sim: cannot write the capture file " + pcap + ": File too large\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(st.st_size, 512);
}

// Seven receivers behind the hub, one a port; an eighth does not fit.
TEST(Launcher, HubTakesSevenReceiversOneAPort) {
  const ToolRun r = launch({"--hub", "--receivers", "7", "--", VARNEL_TOOL, "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> listed = lines(r.out);
  ASSERT_EQ(listed.size(), 8u) << r.out;
  EXPECT_EQ(listed[0], "list: 7 receivers 1209:0001");
  for (int port = 1; port <= 7; ++port)
    EXPECT_EQ(listed[port].rfind("  1-1." + std::to_string(port) + " ", 0), 0u) << listed[port];
  const ToolRun eight = launch({"--hub", "--receivers", "8", "--", "true"});
  EXPECT_EQ(eight.status, 2);
  EXPECT_EQ(eight.err, "varnel-sim: --hub takes at most 7 receivers\n");
}

// A receiver unplugged after its last request is off the bus at once: the
// next program that lists the bus finds none.
TEST(Launcher, UnpluggedReceiverLeavesTheBusAtOnce) {
  const std::string tool = VARNEL_TOOL;
  const ToolRun r = launch(
      {"--unplug-after", "1", "--", "sh", "-c", "\"$0\" --quiet fifo start && \"$0\" list", tool});
  EXPECT_EQ(r.out, "fifo: sample FIFO started\nlist: 0 receivers 1209:0001\n") << r.err;
}

}  // namespace
}  // namespace varnel::test
