// SPDX-License-Identifier: MIT
// The launcher run as a user runs it: its exit statuses (2 for its command
// line and the files named on it, 1 for a failure at run time), the name it
// gives its messages, the receivers it plugs in as its options describe, and
// its standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.hpp"

extern char **environ;

namespace varnel::test {
namespace {

struct Launch {
  const char *name;
  std::vector<std::string> environment;  // NAME=VALUE set for the launcher
  std::vector<std::string> args;
  int status;
  std::string err;  // the whole of standard error
};
void PrintTo(const Launch &c, std::ostream *os) { *os << c.name; }

ToolRun launch(const std::vector<std::string> &environment, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), environment.begin(), environment.end());
  argv.push_back(VARNEL_SIM_TOOL);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, false);
}

class LauncherStatus : public ::testing::TestWithParam<Launch> {};

TEST_P(LauncherStatus, OneLineUnderItsNameWithItsStatus) {
  const Launch &c = GetParam();
  const ToolRun r = launch(c.environment, c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
}

const std::string kNoFolder =
    ": cannot make the virtual receiver's folder in TMPDIR /nonexistent/tmp: No such file or "
    "directory\n";

INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherStatus,
    ::testing::Values(
        Launch{"capture_file_unwritable",
               {},
               {"--pcap", "/nonexistent/run.pcap", "--", "true"},
               2,
               "varnel-sim: cannot write the capture file /nonexistent/run.pcap: No such file or "
               "directory\n"},
        Launch{"eeprom_file_missing",
               {},
               {"--eeprom", "/nonexistent/unit.eeprom", "--", "true"},
               2,
               "varnel-sim: cannot read EEPROM file /nonexistent/unit.eeprom: No such file or "
               "directory\n"},
        // Nothing on the command line is wrong: the machine cannot hold the bus.
        Launch{"testbed_folder_cannot_be_made",
               {"TMPDIR=/nonexistent/tmp"},
               {"--", "true"},
               1,
               "varnel-sim" + kNoFolder},
        Launch{"for_names_the_tool_at_run_time",
               {"TMPDIR=/nonexistent/tmp"},
               {"--for", "varnel", "--", "true"},
               1,
               "varnel" + kNoFolder},
        Launch{"for_names_the_tool_for_options_before_it",
               {},
               {"--bogus", "--for", "varnel", "--", "true"},
               2,
               "varnel: unknown option: --bogus (see --help)\n"},
        // One file for two receivers would keep the records of one of them.
        Launch{"one_capture_file_for_two_receivers",
               {},
               {"--receivers", "2", "--pcap", "/tmp/varnel-twice.pcap", "--receiver", "2", "--pcap",
                "/tmp/../tmp/varnel-twice.pcap", "--", "true"},
               2,
               "varnel-sim: --pcap /tmp/../tmp/varnel-twice.pcap is receiver 1's capture file "
               "already: give each receiver a file of its own\n"},
        Launch{"serial_empty",
               {},
               {"--serial", "", "--", "true"},
               2,
               "varnel-sim: --serial wants 1 to 126 printable ASCII characters, not ''\n"},
        Launch{"serial_too_long",
               {},
               {"--serial", std::string(127, 'S'), "--", "true"},
               2,
               "varnel-sim: --serial wants 1 to 126 printable ASCII characters, not '" +
                   std::string(127, 'S') + "'\n"},
        Launch{"serial_not_printable",
               {},
               {"--serial", "A\t1", "--", "true"},
               2,
               "varnel-sim: --serial wants 1 to 126 printable ASCII characters, not 'A\t1'\n"},
        Launch{"for_names_the_tool_in_the_summary",
               {},
               {"--for", "varnel", "--summary", "--", "true"},
               0,
               "varnel: 0 vendor requests, 0 standard requests\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Serial numbers of different lengths, one the other's beginning: the tool's
// --serial takes the exact one before a prefix, wherever it sits on the bus.
struct Serials {
  const char *name;
  std::string first, second;  // receivers 1 and 2
  std::string wanted;
  int status;
  std::string shows;  // on standard output, or standard error when refused
};
void PrintTo(const Serials &c, std::ostream *os) { *os << c.name; }

class ToolSerial : public ::testing::TestWithParam<Serials> {};

TEST_P(ToolSerial, ExactBeforePrefix) {
  const Serials &c = GetParam();
  const ToolRun r =
      launch({}, {"--receivers", "2", "--serial", c.first, "--receiver", "2", "--serial", c.second,
                  "--", VARNEL_TOOL, "--serial", c.wanted, "info"});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE((c.status ? r.err : r.out).find(c.shows), std::string::npos) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, ToolSerial,
    ::testing::Values(
        Serials{"short_one_first", "A1", "A10", "A1", 0, "serial A1 at bus 1 address 2,"},
        Serials{"short_one_second", "A10", "A1", "A1", 0, "serial A1 at bus 1 address 3,"},
        Serials{"long_one", "A1", "A10", "A10", 0, "serial A10 at bus 1 address 3,"},
        Serials{"unique_prefix", "A1", "B10", "B", 0, "serial B10 at bus 1 address 3,"},
        Serials{"prefix_of_both", "A1", "A10", "A", 2, "serial A10"}),
    [](const auto &info) { return std::string(info.param.name); });

// --unplug-after N lets requests 1 to N through: the receiver answers the
// first (the hardware version) and is gone at the second.
TEST(Launcher, UnplugAfterOneLetsExactlyOneRequestThrough) {
  const ToolRun one = launch({}, {"--unplug-after", "1", "--", VARNEL_TOOL, "open"});
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("Varnel hardware version is: 1.5"), std::string::npos) << one.out;
  EXPECT_NE(one.err.find("unplugged (LIBUSB_ERROR_NO_DEVICE) at request 2 "), std::string::npos)
      << one.err;
  const ToolRun none = launch({}, {"--unplug-after", "0", "--", VARNEL_TOOL, "open"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out.find("Varnel hardware version is: 1.5"), std::string::npos) << none.out;
  EXPECT_NE(none.err.find("unplugged (LIBUSB_ERROR_NO_DEVICE) at request 1 "), std::string::npos)
      << none.err;
}

// The launcher in the background with standard output and error each in a
// file of its own, or one of them closed.
class Started {
 public:
  explicit Started(const std::vector<std::string> &args, int closed = -1) {
    for (char *path : {out_, err_}) close(mkstemp(path));
    std::vector<std::string> copy{VARNEL_SIM_TOOL};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char *> argv = pointers(copy);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {1, 2}) {
      if (fd == closed)
        posix_spawn_file_actions_addclose(&files, fd);
      else
        posix_spawn_file_actions_addopen(&files, fd, fd == 1 ? out_ : err_, O_WRONLY | O_TRUNC, 0);
    }
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Started() {
    if (pid_ > 0) wait();
    unlink(out_);
    unlink(err_);
  }
  pid_t pid() const { return pid_; }
  // Its exit status, or 128 + the signal that ended it.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

 private:
  char out_[32] = "/tmp/varnel-launcher-out.XXXXXX";
  char err_[32] = "/tmp/varnel-launcher-err.XXXXXX";
  pid_t pid_ = -1;
};

// The launcher started with standard error closed runs its command all the
// same, and the command's standard error is no descriptor of the launcher's
// own (glib's, the testbed's) but a closed-like /dev/null.
TEST(Launcher, RunsItsCommandWithStandardErrorClosed) {
  Started run(
      {"--", "/usr/bin/python3", "-c", "import os; print('ran', os.readlink('/proc/self/fd/2'))"},
      2);
  ASSERT_GT(run.pid(), 0);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.out(), "ran /dev/null\n");
}

// A hang interrupted: the tool's one line, and nothing of umockdev's about
// the client that went in the middle of its ioctl.
TEST(Launcher, InterruptedHangLeavesTheToolsLineAlone) {
  Started run({"--hang", "5", "--", VARNEL_TOOL, "--timeout", "0", "open"});
  ASSERT_GT(run.pid(), 0);
  // Request 5 comes within milliseconds; then the tool waits on its reaps.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kill(run.pid(), SIGINT);
  run.wait();
  const std::string err = run.err();
  EXPECT_NE(err.find("varnel: interrupted during open, request 5, which the receiver has not "
                     "answered\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
  EXPECT_EQ(err.find("IoctlClient"), std::string::npos) << err;
}

}  // namespace
}  // namespace varnel::test
