// SPDX-License-Identifier: MIT
// varnel --sim interrupted and its launcher killed, as a terminal or a
// supervisor does it: the run ends in one line with a whole capture, and
// neither the child nor the virtual receiver's folder outlives the launcher.
// Each case has a TMPDIR of its own, so a folder left behind is this case's.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_tool.hpp"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using varnel::test::lines;
using varnel::test::slurp;

// Records of a usbmon capture; -1 when the file ends inside one.
long whole_records(const std::string &path) {
  const std::string bytes = slurp(path);
  if (bytes.size() < 24) return -1;
  long records = 0;
  std::size_t at = 24;
  while (at < bytes.size()) {
    if (bytes.size() - at < 16) return -1;
    std::uint32_t captured = 0;
    std::memcpy(&captured, bytes.data() + at + 8, 4);
    if (bytes.size() - at - 16 < captured) return -1;
    at += 16 + captured;
    ++records;
  }
  return records;
}

enum class Delivery {
  Group,         // to the whole process group, as a terminal does (Ctrl-C, hangup)
  Launcher,      // to the launcher alone (kill PID)
  KillLauncher,  // SIGKILL to the launcher
};

struct Interruption {
  const char *name;
  Delivery delivery;
  int signal;
  int status;  // of the run (the launcher's, or with KillLauncher the child's)
};
void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

// One run of varnel --sim in a case folder of its own.
class SimRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Children orphaned by a killed launcher come back here to be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tmp_ = varnel::test::temporary_directory();
    ASSERT_FALSE(tmp_.empty());
  }
  void TearDown() override { varnel::test::remove_tree(tmp_); }

  // The virtual receivers' folders in this case's TMPDIR.
  std::vector<std::string> folders() const {
    std::vector<std::string> out;
    if (DIR *d = opendir(tmp_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, "umockdev.", 9) == 0) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }

  // varnel --sim in a session of its own (its pid is the group's), with
  // TMPDIR set to this case's folder; standard output and error to files.
  pid_t start(const std::vector<std::string> &args) {
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env_strings.emplace_back(*e);
    env_strings.push_back("TMPDIR=" + tmp_);
    std::vector<char *> env, argv;
    for (auto &s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> copy = args;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (tmp_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (tmp_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &files, &attr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return pid;
  }

  // Waits (bounded) until standard output shows text.
  bool wait_for_output(const std::string &text, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (slurp(tmp_ + "/out").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Every process of the run waited for, within a bound: the exit status of
  // the one that printed the run's lines (pid, or else the orphaned child).
  int reap(pid_t pid, bool child_status, std::chrono::seconds limit) {
    int result = -1;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      int status = 0;
      const pid_t got = waitpid(-1, &status, WNOHANG);
      if (got < 0) break;  // no child left
      if (got == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The killed launcher's own status is SIGKILL's; the cleaner exits 0.
      if (child_status ? (got != pid && code != 0) : got == pid) result = code;
    }
    return result;
  }

  // reap, and when the run outlived the bound, the run killed (so that the
  // case fails instead of hanging) and -1.
  int reap_or_kill(pid_t pid, std::chrono::seconds limit) {
    const int status = reap(pid, false, limit);
    if (status >= 0) return status;
    kill(-pid, SIGKILL);
    reap(pid, false, std::chrono::seconds(5));
    return -1;
  }

  // The process the launcher pid runs the command in (its first child), or -1.
  static pid_t child_of(pid_t launcher) {
    const std::string children = slurp("/proc/" + std::to_string(launcher) + "/task/" +
                                       std::to_string(launcher) + "/children");
    return children.empty() ? -1 : static_cast<pid_t>(std::stol(children));
  }

  // Waits (bounded) until the main thread of the launcher's child sleeps in
  // a kernel function named ...`where` (its /proc wchan; pipe_write is
  // anon_pipe_write in newer kernels): really blocked there, not on its way,
  // however slowly it runs.
  static bool wait_until_blocked(pid_t launcher, const std::string &where,
                                 std::chrono::seconds limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      const pid_t child = child_of(launcher);
      if (child > 0 && slurp("/proc/" + std::to_string(child) + "/wchan").ends_with(where))
        return true;
    }
    return false;
  }

  std::string tmp_;
};

class Interrupted : public SimRun, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, OneLineWholeCaptureNothingLeft) {
  const Interruption &c = GetParam();
  const pid_t pid =
      start({VARNEL_TOOL, "--sim", "--pcap", tmp_ + "/run.pcap", "init", "open", "state"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_for_output("init: uploading", std::chrono::seconds(20))) << slurp(tmp_ + "/err");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well into the upload
  switch (c.delivery) {
    case Delivery::Group:
      kill(-pid, c.signal);
      break;
    case Delivery::Launcher:
    case Delivery::KillLauncher:
      kill(pid, c.signal);
      break;
  }
  const int status = reap(pid, c.delivery == Delivery::KillLauncher, std::chrono::seconds(20));
  const std::string err = slurp(tmp_ + "/err");
  const std::vector<std::string> err_lines = lines(err);
  const std::regex interrupted("varnel: interrupted during init, request ([0-9]+)");
  std::smatch m;
  if (c.delivery == Delivery::KillLauncher) {
    // Told by the SIGTERM the launcher's death sends, or by the socket gone
    // mid-request (after umockdev's own line about it): one line of ours.
    ASSERT_FALSE(err_lines.empty());
    const bool told = std::regex_match(err_lines.back(), interrupted) ||
                      std::regex_match(err_lines.back(),
                                       std::regex("varnel: the virtual receiver is gone, its "
                                                  "launcher ended, during init, request [0-9]+"));
    EXPECT_TRUE(told) << err;
    EXPECT_TRUE(status == 1 || status == 143) << status << "\n" << err;
  } else {
    EXPECT_EQ(status, c.status) << err;
    ASSERT_EQ(err_lines.size(), 1u) << err;
    ASSERT_TRUE(std::regex_match(err_lines[0], m, interrupted)) << err;
    // Two records a request, each whole, and the request named is the last one.
    EXPECT_EQ(whole_records(tmp_ + "/run.pcap"), 2 * std::stol(m[1])) << m[1];
    const std::string out = slurp(tmp_ + "/out");
    EXPECT_TRUE(out.ends_with("\n")) << "the progress line is left open";
  }
  // The cleaner needs a moment after a SIGKILL; else the folder went with the receiver.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!folders().empty() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(folders().empty()) << folders().front();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(Interruption{"ctrl_c", Delivery::Group, SIGINT, 130},
                      Interruption{"sigterm_to_the_launcher", Delivery::Launcher, SIGTERM, 143},
                      Interruption{"sigint_to_the_launcher", Delivery::Launcher, SIGINT, 130},
                      Interruption{"hangup", Delivery::Group, SIGHUP, 129},
                      Interruption{"hangup_to_the_launcher", Delivery::Launcher, SIGHUP, 129},
                      Interruption{"launcher_killed", Delivery::KillLauncher, SIGKILL, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Standard error's lines that hold something (the stop from the signal
// handler starts on a line of its own).
std::vector<std::string> said(const std::string &err) {
  std::vector<std::string> out;
  for (const std::string &line : lines(err))
    if (!line.empty()) out.push_back(line);
  return out;
}

// A FIFO that no process reads, named as an output: a plain open would wait
// for a reader for good. It is refused at once, in one line.
struct UnreadFifo {
  const char *name;
  std::vector<std::string> args;  // after the program; {fifo} stands for the FIFO's path
  int status;
  std::string line;  // {fifo} again
};
void PrintTo(const UnreadFifo &c, std::ostream *os) { *os << c.name; }

std::string with_fifo(std::string text, const std::string &fifo) {
  for (auto at = text.find("{fifo}"); at != std::string::npos; at = text.find("{fifo}", at))
    text.replace(at, 6, fifo);
  return text;
}

class OutputToAFifo : public SimRun, public ::testing::WithParamInterface<UnreadFifo> {};

TEST_P(OutputToAFifo, IsRefusedWithoutWaiting) {
  const UnreadFifo &c = GetParam();
  const std::string fifo = tmp_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(with_fifo(a, fifo));
  const pid_t pid = start(args);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(reap_or_kill(pid, std::chrono::seconds(15)), c.status) << "-1: still waiting";
  EXPECT_EQ(said(slurp(tmp_ + "/err")), std::vector<std::string>{with_fifo(c.line, fifo)});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputToAFifo,
    ::testing::Values(
        UnreadFifo{"capture",
                   {VARNEL_TOOL, "--sim", "--pcap", "{fifo}", "open"},
                   2,
                   "varnel: cannot write the capture file {fifo}: a FIFO that no process reads"},
        UnreadFifo{"eeprom_backup",
                   {VARNEL_TOOL, "--sim", "eeprom", "dump", "--out", "{fifo}"},
                   1,
                   "varnel: eeprom dump: cannot write {fifo}: a FIFO that no process reads"},
        UnreadFifo{"launcher_capture",
                   {VARNEL_LAUNCHER, "--pcap", "{fifo}", "--", "/bin/true"},
                   2,
                   "varnel-sim: cannot write the capture file {fifo}: a FIFO that no process "
                   "reads"}),
    [](const auto &info) { return std::string(info.param.name); });

// A capture into a FIFO whose reader takes nothing: once the pipe is full the
// tool waits in a write, outside any request. The first signal ends that
// wait too (within the second the tool gives a stop), in one line.
struct StalledStop {
  const char *name;
  Delivery delivery;  // Group or Launcher
  int signal;
};
void PrintTo(const StalledStop &c, std::ostream *os) { *os << c.name; }
class StalledCapture : public SimRun, public ::testing::WithParamInterface<StalledStop> {};

TEST_P(StalledCapture, FirstSignalEndsTheWait) {
  const StalledStop &c = GetParam();
  const std::string fifo = tmp_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const pid_t pid = start({VARNEL_TOOL, "--sim", "--pcap", fifo, "init", "open"});
  ASSERT_GT(pid, 0);
  // Full: the capture's next buffer of at most 4096 bytes cannot go in whole,
  // and the tool waits in that write.
  const int full = capacity - 4096;
  int queued = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(20);
       Clock::now() < end && queued < full;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    ASSERT_EQ(ioctl(reader, FIONREAD, &queued), 0);
  ASSERT_GE(queued, full) << slurp(tmp_ + "/err");
  // Only once the tool waits in that write is the stop the second's; before
  // it, the tool stops at its next request.
  ASSERT_TRUE(wait_until_blocked(pid, "pipe_write", std::chrono::seconds(20)));
  const auto sent = Clock::now();
  kill(c.delivery == Delivery::Group ? -pid : pid, c.signal);
  const int status = reap_or_kill(pid, std::chrono::seconds(10));
  close(reader);
  EXPECT_EQ(status, 128 + c.signal) << "-1: the first signal did not end the wait";
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
  const std::vector<std::string> err = said(slurp(tmp_ + "/err"));
  ASSERT_EQ(err.size(), 1u) << slurp(tmp_ + "/err");
  EXPECT_TRUE(std::regex_match(err[0], std::regex("varnel: interrupted during init, request "
                                                  "[0-9]+, held up for a second outside a "
                                                  "request")))
      << err[0];
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledCapture,
                         ::testing::Values(StalledStop{"ctrl_c", Delivery::Group, SIGINT},
                                           StalledStop{"sigterm_to_the_launcher",
                                                       Delivery::Launcher, SIGTERM}),
                         [](const auto &info) { return std::string(info.param.name); });

// A request the receiver never answers holds the tool; a signal to the whole
// group reaches it directly and, passed on, from the launcher. The copy is
// the same stop however late it comes (the launcher held stopped 400 ms
// stands for one slowed down), a second signal from anyone else ends the
// tool at once.
struct HeldStop {
  const char *name;
  Delivery delivery;   // Group, or Launcher (the tool gets the launcher's copy only)
  bool launcher_late;  // the launcher stopped while the signal comes, continued 400 ms later
  bool again;          // a second signal the same way 300 ms after the first
  std::string line;
};
void PrintTo(const HeldStop &c, std::ostream *os) { *os << c.name; }
class HeldRequest : public SimRun, public ::testing::WithParamInterface<HeldStop> {};

TEST_P(HeldRequest, LaunchersCopyIsNoSecondSignal) {
  const HeldStop &c = GetParam();
  const pid_t pid = start({VARNEL_LAUNCHER, "--hang", "3", "--pcap", tmp_ + "/run.pcap", "--",
                           VARNEL_TOOL, "--timeout", "0", "open"});
  ASSERT_GT(pid, 0);
  // The receiver holds request 3 once its submission is in the capture (two
  // records for each request before it): from then on the tool waits in it.
  bool held = false;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !held && Clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    held = whole_records(tmp_ + "/run.pcap") >= 5;
  ASSERT_TRUE(held) << slurp(tmp_ + "/err");
  const pid_t to = c.delivery == Delivery::Group ? -pid : pid;
  if (c.launcher_late) kill(pid, SIGSTOP);
  kill(to, SIGINT);
  if (c.launcher_late) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    kill(pid, SIGCONT);
  }
  if (c.again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(to, SIGINT);
  }
  EXPECT_EQ(reap_or_kill(pid, std::chrono::seconds(10)), 130);
  EXPECT_EQ(said(slurp(tmp_ + "/err")).back(), c.line) << slurp(tmp_ + "/err");
}

const std::string kHeldStop =
    "varnel: interrupted during open, request 3, which the receiver has not answered";
const std::string kAgain = "varnel: interrupted again during open, request 3";

INSTANTIATE_TEST_SUITE_P(
    Signals, HeldRequest,
    ::testing::Values(HeldStop{"group", Delivery::Group, false, false, kHeldStop},
                      HeldStop{"group_with_the_launchers_copy_late", Delivery::Group, true, false,
                               kHeldStop},
                      HeldStop{"group_twice", Delivery::Group, false, true, kAgain},
                      // Each signal to the launcher reaches the tool once, as its copy.
                      HeldStop{"launcher_twice", Delivery::Launcher, false, true, kAgain}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
