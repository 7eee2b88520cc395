// SPDX-License-Identifier: MIT
// Receiver faults through real libusb: the receiver unplugged in the middle of
// the upload and of OpenHW (libusb then answers LIBUSB_ERROR_NO_DEVICE to
// every request), a stalled request, and a receiver that stops answering. The
// libraries must run their sequences to the end as the failure rules say, and
// the host tool must say in one line what happened. Every case has a ctest
// timeout: nothing may hang.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <signal.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "requests.hpp"
#include "support.hpp"
#include "tool_test.hpp"
#include "umockdev.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

constexpr std::size_t kUploadRequests = 3322;  // 0xE3, 3,319 chunks, closing byte, 0xE5
constexpr std::size_t kAdcTable = sizeof indexADS4142_45;
constexpr char kTransportMessage[] = "USB control transfer failed towards the Varnel: ";

std::size_t occurrences(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// OpenHW's requests on a receiver that answers every one: the two versions,
// the ADC table, the filter code, three levels and the clock offset, then the
// attenuator and the low-pass filter.
std::vector<std::uint8_t> open_requests() {
  std::vector<std::uint8_t> r{kReqEepromRead, kReqFirmwareVersion};
  r.insert(r.end(), kAdcTable, kReqAdcWrite);
  r.insert(r.end(), {kReqFilterCode, kReqEepromRead, kReqEepromRead, kReqEepromRead, kReqEepromRead,
                     kReqFrontEnd, kReqFrontEnd});
  return r;
}

// The global level's read, the first of the calibration store.
constexpr std::size_t kFirstLevelRead = 2 + kAdcTable + 2;

// ... and when request k (1-based) fails, alone or with every later one (a
// receiver gone): the first ADC write that fails ends the table there, every
// other step still sends its request.
std::vector<std::uint8_t> open_requests_failing_at(std::size_t k, bool and_after) {
  std::vector<std::uint8_t> r = open_requests();
  const std::size_t first_adc = 3, last_adc = 2 + kAdcTable;
  const std::size_t failing_adc = k < first_adc && and_after ? first_adc : k;
  if (failing_adc >= first_adc && failing_adc < last_adc)
    r.erase(r.begin() + static_cast<long>(failing_adc), r.begin() + static_cast<long>(last_adc));
  return r;
}

// Every request from the n-th on failed as a receiver gone fails, none before.
void expect_gone_from(const std::vector<sim::Frame> &trace, std::size_t n) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (i + 1 >= n)
      EXPECT_EQ(trace[i].result, LIBUSB_ERROR_NO_DEVICE) << "request " << i + 1;
    else
      EXPECT_GE(trace[i].result, 0) << "request " << i + 1;
  }
}

// The libraries loaded into this process, over its own libusb handle.
class Host : public LibusbHostTest {
 protected:
  void *library(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
  }
  template <typename T>
  T &object(const char *name) {
    return *static_cast<T *>(dlsym(library(VARNEL_CTRL_LIB), name));
  }
  int hw_init() {
    auto f = reinterpret_cast<int (*)(libusb_device_handle *)>(
        dlsym(library(VARNEL_LOADER_LIB), "varnel_hw_init"));
    return f(handle);
  }
  int open_hw(std::int32_t rate) {
    auto f = reinterpret_cast<int (*)(libusb_device_handle *, std::int32_t)>(
        dlsym(library(VARNEL_CTRL_LIB), "OpenHW"));
    return f(handle, rate);
  }

  // OpenHW's result and what it printed.
  std::pair<int, std::string> opened(std::int32_t rate) {
    Stdout out;
    const int result = open_hw(rate);
    return {result, out.take()};
  }
};

// ---------------------------------------------------------------- the loader

struct Upload {
  const char *name;
  std::size_t fault_at;  // 1-based request
  bool unplug;           // from fault_at on; else that request alone stalls
  int result;
  std::size_t requests;
};
void PrintTo(const Upload &u, std::ostream *os) { *os << u.name; }

class LoaderFault : public Host, public ::testing::WithParamInterface<Upload> {};

// The loader looks at no transfer result: it runs its steps to the end and
// only the status bytes, preset to 0, tell anything.
TEST_P(LoaderFault, RunsEveryStepAndPrintsNothing) {
  const Upload &u = GetParam();
  if (u.unplug)
    device.gone_from(u.fault_at);
  else
    device.at(u.fault_at, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  int result = -1;
  std::string printed;
  {
    Stdout out;  // gtest's own messages go to standard output too
    result = hw_init();
    printed = out.take();
  }
  EXPECT_EQ(result, u.result);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(codes().size(), u.requests);
  if (u.unplug) expect_gone_from(trace(), u.fault_at);
}

INSTANTIATE_TEST_SUITE_P(
    Upload, LoaderFault,
    ::testing::Values(
        Upload{"unplugged_at_first_chunk", 2, true, 0, kUploadRequests},
        Upload{"unplugged_mid_image", 1661, true, 0, kUploadRequests},
        Upload{"unplugged_at_closing_byte", kUploadRequests - 1, true, 0, kUploadRequests},
        // The status read fails and reads as 0: no pause, nothing more.
        Upload{"unplugged_at_status", kUploadRequests, true, 0, kUploadRequests},
        // Configured, then gone: the restart query reads as 0, so no restart,
        // and the status already received is the result.
        Upload{"unplugged_after_status", kUploadRequests + 1, true, 1, kUploadRequests + 1},
        // A stalled chunk is not noticed; the receiver refuses the image it got.
        Upload{"stalled_chunk", 1000, false, 0, kUploadRequests}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- OpenHW

class OpenUnplugged : public Host, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OpenUnplugged, RunsEveryStepAndReportsEachFailedRequest) {
  const std::size_t k = GetParam();
  device.gone_from(k);
  const auto [result, printed] = opened(1536000);
  EXPECT_EQ(result, 0);  // the low-pass request, the last, failed

  EXPECT_EQ(codes(), open_requests_failing_at(k, true));
  expect_gone_from(trace(), k);
  const std::size_t failed = codes().size() - (k - 1);
  EXPECT_EQ(occurrences(printed, kTransportMessage), failed) << printed;
  const float hw = k > 1 ? 1.5f : 0.0f;
  const float fw = k > 2 ? 1.05f : 0.0f;
  EXPECT_EQ(object<float>("hwVersion"), hw);
  EXPECT_EQ(object<float>("fwUSBversion"), fw);
  char versions[64];
  std::snprintf(versions, sizeof versions, "\nVarnel hardware version is: %.1f",
                static_cast<double>(hw));
  std::string expected = std::string(k == 1 ? kTransportMessage : "") + versions;
  std::snprintf(versions, sizeof versions, "\nVarnel USB fw version is: %.1f",
                static_cast<double>(fw));
  expected += std::string(k <= 2 ? kTransportMessage : "") + versions;
  EXPECT_EQ(printed.rfind(expected, 0), 0u) << printed;
  EXPECT_EQ(object<std::int32_t>("IsOpenedHw"), 1);
  EXPECT_EQ(object<std::uint8_t>("hwConfigurationCode"), 0x80);
  EXPECT_EQ(object<std::int32_t>("swapIQchannels"), 0);
  if (k <= kFirstLevelRead) {  // every level read failed: 0 dB each
    EXPECT_EQ(object<double>("globalOffsetLevel_dB"), 0.0);
    EXPECT_DOUBLE_EQ(object<double>("offsetLevel"),
                     std::pow(10.0, object<double>("refOffsetLevel_dB") / 20.0));
  }
}

// From its first request; in the middle of the ADC table; among the
// calibration reads (after the global level).
INSTANTIATE_TEST_SUITE_P(Open, OpenUnplugged, ::testing::Values(1u, 5u, kAdcTable + 5),
                         [](const auto &info) {
                           return "from_request_" + std::to_string(info.param);
                         });

struct Stall {
  const char *name;
  std::size_t at;
  int result;
};
void PrintTo(const Stall &s, std::ostream *os) { *os << s.name; }

class OpenStalled : public Host, public ::testing::WithParamInterface<Stall> {};

TEST_P(OpenStalled, TransportMessageOnceAndTheSequenceGoesOn) {
  const Stall &s = GetParam();
  device.at(s.at, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  const auto [result, printed] = opened(768000);
  EXPECT_EQ(result, s.result);
  EXPECT_EQ(occurrences(printed, kTransportMessage), 1u) << printed;
  EXPECT_EQ(codes(), open_requests_failing_at(s.at, false));
  EXPECT_EQ(object<std::int32_t>("IsOpenedHw"), 1);
  EXPECT_EQ(object<float>("hwVersion"), s.at == 1 ? 0.0f : 1.5f);
}

INSTANTIATE_TEST_SUITE_P(Open, OpenStalled,
                         ::testing::Values(Stall{"hardware_version", 1, 1},
                                           Stall{"third_adc_register", 5, 1},
                                           Stall{"attenuator", open_requests().size() - 1, 1},
                                           Stall{"low_pass_filter", open_requests().size(), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the tool

class Tool : public ToolTest {};

// One line on standard error, the rest as the libraries print it.
TEST_F(Tool, UnpluggedDuringTheUploadIsOneLine) {
  device.gone_from(1001);
  const ToolRun r = varnel({"init", "open"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err),
            std::vector<std::string>{"varnel: init: the receiver was unplugged "
                                     "(LIBUSB_ERROR_NO_DEVICE) at request 1001 (0xE4); 2322 "
                                     "requests failed from there"})
      << r.err;
  EXPECT_NE(r.out.find("init: status 0 (0x00): no configuration: the receiver is gone"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(codes().size(), kUploadRequests);  // open did not run
}

TEST_F(Tool, UnpluggedDuringOpenIsOneLineAndStopsTheRun) {
  device.gone_from(5);
  const ToolRun r = varnel({"open", "tune", "7050000"});
  EXPECT_EQ(r.status, 1);
  const std::size_t failed = open_requests_failing_at(5, true).size() - 4;
  EXPECT_EQ(
      lines(r.err),
      std::vector<std::string>{"varnel: open: the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) "
                               "at request 5 (0xEA); " +
                               std::to_string(failed) + " requests failed from there"})
      << r.err;
  EXPECT_EQ(occurrences(r.out, kTransportMessage), failed) << r.out;
  EXPECT_EQ(codes(), open_requests_failing_at(5, true));  // tune did not run
}

TEST_F(Tool, StalledRequestIsReportedAndTheRunGoesOn) {
  device.at(2, sim::Reply::fail(LIBUSB_ERROR_PIPE));  // the firmware version
  const ToolRun r = varnel({"open", "tune", "7050000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.out, kTransportMessage), 1u) << r.out;
  EXPECT_NE(r.out.find("\nVarnel USB fw version is: 0.0"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("request 0xFF (wValue 0x0000, wIndex 0x0000) failed: LIBUSB_ERROR_PIPE"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(codes().back(), kReqTune);
}

// ---------------------------------------------------------------- a wedged receiver

double now() {
  timeval t{};
  gettimeofday(&t, nullptr);  // the clock of the capture's timestamps
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// A capture's records as tshark reads them, in order.
struct Record {
  char type;         // 'S' submitted, 'C' completed
  unsigned long id;  // pairs a submission with its completion
  int request;       // bRequest of a submission, else -1
  double time;       // seconds since the epoch
};

std::vector<Record> records(const std::string &pcap) {
  const std::string read = std::string(VARNEL_TSHARK) + " -r " + pcap +
                           " -T fields -e usb.urb_type -e usb.urb_id -e usb.setup.bRequest"
                           " -e frame.time_epoch 2>/dev/null";
  std::vector<Record> out;
  std::FILE *p = popen(read.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream fields(line);
    std::string type, id, request, time;
    std::getline(fields, type, '\t');
    std::getline(fields, id, '\t');
    std::getline(fields, request, '\t');
    std::getline(fields, time, '\t');
    out.push_back({type.size() > 1 ? type[1] : '?', std::strtoul(id.c_str(), nullptr, 0),
                   request.empty() ? -1 : std::atoi(request.c_str()), std::atof(time.c_str())});
  }
  pclose(p);
  return out;
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (const dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

constexpr double kTimeout = 0.5;  // what the tool is given, in seconds
constexpr double kMargin = 1.0;   // for its end after that, on a loaded machine

struct Hang {
  const char *name;
  std::vector<std::string> steps;
  std::size_t at;  // the request left unanswered, 1-based
  bool by_code;    // every request with its code (the n-th is the first), else the n-th
  std::uint8_t code;
  std::string step;                  // the subcommand named in the line
  std::vector<std::string> printed;  // lines of the libraries' and the tool's output
  std::size_t failed;                // transport messages: the unanswered one and the unsent
};
void PrintTo(const Hang &h, std::ostream *os) { *os << h.name; }

// The tool on a receiver that leaves one request unanswered: it gives up after
// its timeout, sends nothing more, lets the library finish as for a failed
// request, names the request in one line and exits with 1.
class ToolHang : public ToolInFolderTest, public ::testing::WithParamInterface<Hang> {};

TEST_P(ToolHang, GivesUpAfterTheTimeoutWithOneLine) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0)
      << "tshark missing: bash scripts/deps.sh";
  const Hang &h = GetParam();
  if (h.by_code)
    device.on(h.code, sim::Reply::hang());
  else
    device.at(h.at, sim::Reply::hang());
  const std::string capture = dir + "/tool.pcap";
  std::vector<std::string> args{"--timeout", "0.5", "--pcap", capture};
  args.insert(args.end(), h.steps.begin(), h.steps.end());
  const ToolRun r = varnel(args);
  const double ended = now();

  EXPECT_EQ(r.status, 1);
  char line[160];
  std::snprintf(line, sizeof line,
                "varnel: %s: receiver not answering: request %zu (0x%02X) gave no reply in 0.5 s",
                h.step.c_str(), h.at, h.code);
  EXPECT_EQ(lines(r.err), std::vector<std::string>{line}) << r.err;
  for (const std::string &l : h.printed)
    EXPECT_NE(r.out.find(l), std::string::npos) << l << "\n" << r.out;
  EXPECT_EQ(occurrences(r.out, kTransportMessage), h.failed) << r.out;

  // The receiver got the request and nothing after it.
  const std::vector<sim::Frame> seen = trace();
  ASSERT_EQ(seen.size(), h.at);
  EXPECT_EQ(seen.back().setup.bRequest, h.code);

  // Both captures end with its submission, never completed; in the
  // receiver's, it was submitted one timeout before the tool ended.
  for (const std::string &pcap : {capture, receiver_capture}) {
    const std::vector<Record> got = records(pcap);
    ASSERT_EQ(got.size(), 2 * h.at - 1) << pcap;
    EXPECT_EQ(got.back().type, 'S') << pcap;
    EXPECT_EQ(got.back().request, h.code) << pcap;
    for (const Record &c : got) EXPECT_FALSE(c.type == 'C' && c.id == got.back().id) << pcap;
  }
  const double waited = ended - records(receiver_capture).back().time;
  EXPECT_GE(waited, kTimeout - 0.05);  // libusb's clock starts just before the receiver's
  EXPECT_LT(waited, kTimeout + kMargin);
}

constexpr char kNoConfiguration[] = "init: status 0 (0x00): no configuration: the receiver is gone";
// OpenHW with every level read failed: 0 dB each, the reference level alone.
constexpr char kOpenLevels[] = "front end 0x80, level factor 1.840772";

INSTANTIATE_TEST_SUITE_P(
    Positions, ToolHang,
    ::testing::Values(
        // The hardware version read: every later request of OpenHW fails unsent.
        Hang{"first_request_of_open",
             {"open"},
             1,
             false,
             kReqEepromRead,
             "open",
             {std::string("open: result 0; hardware 0.00, USB firmware 0.00, ") + kOpenLevels},
             open_requests_failing_at(1, true).size()},
        // The loader looks at no result: the rest of the image goes unsent, the
        // status reads as 0.
        Hang{"mid_upload_chunk",
             {"init"},
             1661,
             false,
             kReqConfigData,
             "init",
             {kNoConfiguration},
             0},
        Hang{"status_read",
             {"init"},
             kUploadRequests,
             false,
             kReqConfigStatus,
             "init",
             {kNoConfiguration},
             0},
        // The third ADC register: the table ends there, the rest fails unsent.
        Hang{"adc_write",
             {"open"},
             5,
             false,
             kReqAdcWrite,
             "open",
             {std::string("open: result 0; hardware 1.50, USB firmware 1.05, ") + kOpenLevels},
             open_requests_failing_at(5, true).size() - 4},
        // The NCO word after a good OpenHW: SetHWLO's own message follows the transport's.
        Hang{"tuning",
             {"open", "tune", "7050000"},
             open_requests().size() + 1,
             true,
             kReqTune,
             "tune",
             {std::string(kTransportMessage) + "\nVarnel tuning error!",
              "tune: 7050000 Hz, NCO word 0x1D602F00 against a clock of 61438500 Hz"},
             1}),
    [](const auto &info) { return std::string(info.param.name); });

// The launcher as a user runs it, with its own testbed in a TMPDIR of the
// test's: varnel-sim --hang 5 -- varnel --timeout T open.
pid_t launch(const std::string &tmpdir, const char *timeout) {
  std::vector<std::string> argv{VARNEL_LAUNCHER, "--hang",       "5",         "--",    VARNEL_TOOL,
                                "--device",      receiver_ids(), "--timeout", timeout, "open"};
  std::vector<std::string> env{"TMPDIR=" + tmpdir};
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  std::vector<char *> args, envp;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, (tmpdir + "/stderr").c_str(),
                                   O_WRONLY | O_CREAT, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

// CPU seconds a process has used so far (user and system), from /proc.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream after(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && after >> field; ++i)
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Launcher, HangEndsWithTheToolsTimeoutAndLeavesNothing) {
  const std::string tmp = temporary_directory();
  ASSERT_FALSE(tmp.empty());
  const auto started = std::chrono::steady_clock::now();
  const pid_t launcher = launch(tmp, "1");
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(wait_exit(launcher), 1);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took.count(), 1.0 + 2 * kMargin);  // the open itself is a few milliseconds
  std::ifstream err(tmp + "/stderr");
  std::string said((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lines(said), std::vector<std::string>{"varnel: open: receiver not answering: request "
                                                  "5 (0xEA) gave no reply in 1 s"});
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"stderr"});  // no testbed left
  remove_tree(tmp);
}

// With --timeout 0 the tool waits as the libraries do, without spinning a
// CPU; the signal a user or a supervisor sends ends both processes and
// removes the testbed.
class LauncherWaiting : public ::testing::TestWithParam<int> {};

TEST_P(LauncherWaiting, UntilASignalEndsItAndLeavesNothing) {
  const std::string tmp = temporary_directory();
  ASSERT_FALSE(tmp.empty());
  const pid_t launcher = launch(tmp, "0");
  ASSERT_GT(launcher, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = 0;
  EXPECT_EQ(waitpid(launcher, &status, WNOHANG), 0) << "ended on its own";
  std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) +
                         "/children");
  pid_t tool = 0;
  children >> tool;
  EXPECT_GT(tool, 0);
  const double cpu = cpu_seconds(launcher) + (tool > 0 ? cpu_seconds(tool) : 0);
  EXPECT_LT(cpu, 0.3) << "CPU seconds in 3 s of waiting";

  kill(launcher, GetParam());
  EXPECT_EQ(wait_exit(launcher), 128 + GetParam());
  if (tool > 0) {
    EXPECT_NE(kill(tool, 0), 0) << "the tool outlived the launcher";
  }
  EXPECT_EQ(entries(tmp), std::vector<std::string>{"stderr"});  // no testbed left
  remove_tree(tmp);
}

INSTANTIATE_TEST_SUITE_P(Signals, LauncherWaiting, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto &info) {
                           return info.param == SIGTERM ? "sigterm" : "sigint";
                         });

}  // namespace
}  // namespace varnel::test
