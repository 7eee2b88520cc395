// SPDX-License-Identifier: MIT
// The virtual receiver's fast path against umockdev's plain one: the host
// tool run under each, with and without faults, exits alike, prints the same
// bytes, sends the same requests and writes the same captures (host side and
// receiver side; only the timestamps differ), through the launcher and with
// this process as the host too. And the two pieces of the fast path that
// depend on the machine: a host whose memory this process cannot read, and
// the CPU claims of parallel runs.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cpu_pinning.hpp"
#include "requests.hpp"
#include "run_tool.hpp"
#include "umockdev.hpp"

namespace varnel::test {
namespace {

// A usbmon capture with the timestamps of every packet zeroed: the record
// header's seconds and microseconds, and the usbmon header's copies of them.
std::string without_timestamps(std::string pcap) {
  constexpr std::size_t kFileHeader = 24, kRecordHeader = 16, kUsbmonTs = 16, kUsbmonTsSize = 12;
  for (std::size_t at = kFileHeader; at + kRecordHeader <= pcap.size();) {
    std::uint32_t length = 0;
    std::memcpy(&length, &pcap[at + 8], sizeof length);
    std::fill_n(&pcap[at], 8, '\0');
    if (at + kRecordHeader + kUsbmonTs + kUsbmonTsSize <= pcap.size())
      std::fill_n(&pcap[at + kRecordHeader + kUsbmonTs], kUsbmonTsSize, '\0');
    at += kRecordHeader + length;
  }
  return pcap;
}

// The trace as text: every request and what it carried.
std::string trace_text(const std::vector<sim::Frame> &trace) {
  std::ostringstream s;
  for (const sim::Frame &f : trace) {
    s << std::hex << int(f.setup.bmRequestType) << ' ' << int(f.setup.bRequest) << ' '
      << f.setup.wValue << ' ' << f.setup.wIndex << ' ' << f.setup.wLength << " ->" << std::dec
      << f.result << ':';
    for (std::uint8_t b : f.data) s << ' ' << int(b);
    s << '\n';
  }
  return s.str();
}

std::string ids() {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", sim::kPlaceholderVid, sim::kPlaceholderPid);
  return text;
}

// The CPUs this process may run on.
cpu_set_t allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  return set;
}

struct Outcome {
  int status = -1;
  std::string out, err, trace, host_capture, receiver_capture;
  std::size_t transfers = 0;       // vendor and standard requests
  std::size_t direct = 0;          // of those, read and written directly
  std::vector<sim::Pause> pauses;  // the libraries' pauses, skipped
};

struct Case {
  const char *name;
  std::vector<std::string> args;
  std::function<void(sim::Device &)> faults;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The tool under a virtual receiver of this process on `path`; `start` runs
// the host's argv and returns its exit status.
Outcome run(const Case &c, sim::Path path,
            const std::function<ToolRun(const std::vector<std::string> &)> &start) {
  char dir[] = "/tmp/varnel-paths.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string host_pcap = std::string(dir) + "/host.pcap",
                    receiver_pcap = std::string(dir) + "/receiver.pcap";
  sim::Device device;
  if (c.faults) c.faults(device);
  Outcome o;
  {
    sim::VirtualReceiver receiver(device, {}, receiver_pcap, path);
    EXPECT_TRUE(receiver.ok()) << receiver.error();
    EXPECT_EQ(receiver.skip_pauses(), "");
    std::vector<std::string> argv{VARNEL_TOOL, "--device", ids(), "--pcap", host_pcap};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun r = start(argv);
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    o.transfers = receiver.standard_requests();
    o.direct = receiver.direct_transfers();
    o.pauses = receiver.pauses();
  }
  const std::vector<sim::Frame> trace = device.trace();
  o.trace = trace_text(trace);
  o.transfers += trace.size();
  o.host_capture = without_timestamps(slurp(host_pcap));
  o.receiver_capture = without_timestamps(slurp(receiver_pcap));
  std::system((std::string("rm -rf ") + dir).c_str());
  return o;
}

void expect_same(const Outcome &fast, const Outcome &plain) {
  EXPECT_EQ(fast.status, plain.status);
  EXPECT_EQ(fast.out, plain.out);
  EXPECT_EQ(fast.err, plain.err);
  EXPECT_EQ(fast.trace, plain.trace);
  EXPECT_EQ(fast.host_capture, plain.host_capture);
  EXPECT_EQ(fast.receiver_capture, plain.receiver_capture);
  EXPECT_EQ(fast.pauses, plain.pauses);
  EXPECT_GT(fast.host_capture.size(), 24u);  // a header alone would compare equal too
}

class Paths : public ::testing::TestWithParam<Case> {};

TEST_P(Paths, GiveTheSameRunByteForByte) {
  const Case &c = GetParam();
  const Outcome plain =
      run(c, sim::Path::Plain, [](auto &argv) { return run_tool(argv, true, sim::Path::Plain); });
  const Outcome fast =
      run(c, sim::Path::Fast, [](auto &argv) { return run_tool(argv, true, sim::Path::Fast); });
  expect_same(fast, plain);
  EXPECT_EQ(plain.direct, 0u);
  // Every transfer but the connection's first (which finds the host) directly.
  EXPECT_EQ(fast.direct + 1, fast.transfers);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, Paths,
    ::testing::Values(
        Case{"upload_open_tune_state", {"init", "open", "tune", "7.05M", "state"}, nullptr},
        Case{"stalled_firmware_version",
             {"open", "tune", "7050000"},
             [](sim::Device &d) { d.at(2, sim::Reply::fail(LIBUSB_ERROR_PIPE)); }},
        Case{"unplugged_during_the_upload",
             {"init", "open"},
             [](sim::Device &d) { d.gone_from(1001); }},
        Case{"tuning_never_answered",
             {"--timeout", "0.3", "eeprom", "dump", "tune", "7050000"},
             [](sim::Device &d) { d.on(kReqTune, sim::Reply::hang()); }},
        Case{"short_and_corrupt_eeprom_reads",
             {"eeprom", "dump"},
             [](sim::Device &d) {
               d.at(1, sim::Reply::cut(3));
               d.at(2, sim::Reply::corrupt(1));
             }}),
    [](const auto &info) { return std::string(info.param.name); });

// The launcher's switch, as a user runs it: on the fast path its child gets
// one CPU and the yield library yielding, with --plain neither (the library
// is there for the device nodes' permissions and the pauses, told by
// VARNEL_SIM_PLAIN to leave umockdev's usleep alone); and the tool's run is
// the same on both, captures included.
TEST(Paths, LauncherPlainSwitch) {
  unsetenv("VARNEL_SIM_PLAIN");  // the switch alone decides here, whatever the suite runs on
  const std::string show =
      "echo $LD_PRELOAD; echo \"plain=$VARNEL_SIM_PLAIN\"; grep Cpus_allowed_list "
      "/proc/self/status";
  const ToolRun fast = run_tool({VARNEL_SIM_TOOL, "--", "sh", "-c", show}, false);
  const ToolRun plain = run_tool({VARNEL_SIM_TOOL, "--plain", "--", "sh", "-c", show}, false);
  const cpu_set_t mine = allowed();
  ASSERT_EQ(lines(fast.out).size(), 3u) << fast.out;
  ASSERT_EQ(lines(plain.out).size(), 3u) << plain.out;
  for (const ToolRun *r : {&fast, &plain}) {
    EXPECT_NE(lines(r->out)[0].find("libvarnel_sim_yield.so:libumockdev-preload.so.0"),
              std::string::npos)
        << r->out;
  }
  EXPECT_EQ(lines(fast.out)[1], "plain=");
  EXPECT_EQ(lines(plain.out)[1], "plain=1");
  EXPECT_EQ(lines(fast.out)[2].find_first_of(",-"), std::string::npos) << fast.out;
  if (CPU_COUNT(&mine) > 1) {
    EXPECT_NE(lines(plain.out)[2].find_first_of(",-"), std::string::npos) << plain.out;
  }

  Outcome runs[2];
  for (int i = 0; i < 2; ++i) {
    char dir[] = "/tmp/varnel-paths.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string host = std::string(dir) + "/host.pcap",
                      receiver = std::string(dir) + "/receiver.pcap";
    std::vector<std::string> argv{VARNEL_SIM_TOOL, "--pcap", receiver, "--stall", "3"};
    if (i == 1) argv.push_back("--plain");
    const std::vector<std::string> tool_run{"--", VARNEL_TOOL, "--device", ids(),  "--pcap",
                                            host, "eeprom",    "dump",     "tune", "7050000"};
    argv.insert(argv.end(), tool_run.begin(), tool_run.end());
    const ToolRun r = run_tool(argv, false);
    runs[i].status = r.status;
    runs[i].out = r.out;
    runs[i].err = r.err;
    runs[i].host_capture = without_timestamps(slurp(host));
    runs[i].receiver_capture = without_timestamps(slurp(receiver));
    std::system((std::string("rm -rf ") + dir).c_str());
  }
  expect_same(runs[0], runs[1]);
  EXPECT_NE(runs[0].err.find("LIBUSB_ERROR_PIPE"), std::string::npos) << runs[0].err;
}

// This process as the host, as the e2e tests are: the same transfers on both
// paths, and on the fast one all but the first directly.
TEST(Paths, InProcessHostGetsTheSameAnswers) {
  std::string traces[2];
  std::size_t direct[2] = {};
  for (const sim::Path path : {sim::Path::Plain, sim::Path::Fast}) {
    const int i = path == sim::Path::Fast;
    sim::Device device;
    sim::VirtualReceiver receiver(device, {}, {}, path);
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    libusb_context *ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle *h =
        libusb_open_device_with_vid_pid(ctx, sim::kPlaceholderVid, sim::kPlaceholderPid);
    ASSERT_NE(h, nullptr);
    for (std::uint16_t reg = 0; reg < 40; ++reg) {
      unsigned char byte = 0;
      EXPECT_EQ(libusb_control_transfer(h, kRequestTypeIn, kReqAdcRead, 0, reg, &byte, 1, 0), 1);
    }
    unsigned char version[2] = {};
    EXPECT_EQ(libusb_control_transfer(h, kRequestTypeIn, kReqFirmwareVersion, 0, 0, version, 2, 0),
              2);
    libusb_close(h);
    libusb_exit(ctx);
    direct[i] = receiver.direct_transfers();
    traces[i] = trace_text(device.trace());
  }
  EXPECT_EQ(traces[1], traces[0]);
  EXPECT_EQ(direct[0], 0u);
  EXPECT_EQ(direct[1], 40u);
}

// Runs argv as a host that is not a descendant of this process: its parent
// exits at once, so it belongs to init (or a subreaper above this process),
// out of this process's reach as a host of another user or one under
// stricter ptrace rules would be. It reports its exit status through a pipe.
ToolRun orphan(const std::vector<std::string> &argv) {
  char out_path[] = "/tmp/varnel-orphan-out.XXXXXX", err_path[] = "/tmp/varnel-orphan-err.XXXXXX";
  const int out = mkstemp(out_path), err = mkstemp(err_path);
  int done[2];
  EXPECT_EQ(pipe(done), 0);
  std::fflush(nullptr);
  const pid_t middle = fork();
  if (middle == 0) {
    const pid_t parent = getpid();
    if (fork() != 0) _exit(0);
    while (getppid() == parent) usleep(1000);  // until reparented
    close(done[0]);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const int status = sim::run_child(argv, sim::Path::Fast);
    (void)!write(done[1], &status, sizeof status);
    _exit(0);
  }
  close(done[1]);
  waitpid(middle, nullptr, 0);
  ToolRun r;
  if (read(done[0], &r.status, sizeof r.status) != static_cast<ssize_t>(sizeof r.status))
    r.status = -1;
  close(done[0]);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  for (const char *path : {out_path, err_path}) unlink(path);
  close(out);
  close(err);
  return r;
}

TEST(Paths, HostOutOfReachIsServedThroughUmockdevAlike) {
  const Case c{"eeprom_and_tune", {"eeprom", "dump", "tune", "7050000"}, nullptr};
  const Outcome reached =
      run(c, sim::Path::Fast, [](auto &argv) { return run_tool(argv, true, sim::Path::Fast); });
  const Outcome unreached = run(c, sim::Path::Fast, orphan);
  EXPECT_EQ(unreached.direct, 0u);
  EXPECT_GT(reached.direct, 0u);
  expect_same(unreached, reached);
  EXPECT_NE(unreached.out.find("Varnel local oscillator set at: 7050000"), std::string::npos)
      << unreached.out;
}

// ------------------------------------------------------------ CPU claims

// The CPU a child process claims and pins itself to in `dir`, reported
// through a pipe; the child keeps its claim until `release` is closed.
int claim_in_child(const char *dir, const int release[2], pid_t *pid) {
  int report[2];
  EXPECT_EQ(pipe(report), 0);
  *pid = fork();
  if (*pid == 0) {
    close(report[0]);
    close(release[1]);
    sim::CpuPin pin;
    const cpu_set_t now = pin.pin(dir) ? allowed() : cpu_set_t{};
    const int cpu = CPU_COUNT(&now) == 1 ? pin.cpu() : -1;
    (void)!write(report[1], &cpu, sizeof cpu);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(report[1]);
  int cpu = -2;
  EXPECT_EQ(read(report[0], &cpu, sizeof cpu), static_cast<ssize_t>(sizeof cpu));
  close(report[0]);
  return cpu;
}

TEST(CpuPin, ParallelRunsClaimDifferentCpus) {
  const cpu_set_t mine = allowed();
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "one CPU only";
  char dir[] = "/tmp/varnel-claims.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  pid_t first = 0, second = 0;
  const int a = claim_in_child(dir, release, &first);
  const int b = claim_in_child(dir, release, &second);
  close(release[1]);  // both children go
  waitpid(first, nullptr, 0);
  waitpid(second, nullptr, 0);
  close(release[0]);
  std::system((std::string("rm -rf ") + dir).c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CPU_ISSET(a, &mine));
  EXPECT_TRUE(CPU_ISSET(b, &mine));
}

// The CPUs of every thread of this process, one Cpus_allowed_list each.
std::vector<std::string> thread_cpus() {
  std::vector<std::string> lists;
  const ToolRun ls = run_tool(
      {"sh", "-c",
       "cat /proc/" + std::to_string(getpid()) + "/task/*/status | grep Cpus_allowed_list"},
      false);
  for (const std::string &line : lines(ls.out)) lists.push_back(line.substr(line.find(':') + 2));
  return lists;
}

TEST(CpuPin, EveryThreadAndChildOnOneCpuThenBackOnItsOwn) {
  char dir[] = "/tmp/varnel-claims.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  sim::Device device;
  sim::VirtualReceiver receiver(device, {}, {}, sim::Path::Plain);  // umockdev's threads
  ASSERT_TRUE(receiver.ok()) << receiver.error();
  const std::vector<std::string> before = thread_cpus();
  ASSERT_GE(before.size(), 2u);
  {
    sim::CpuPin pin;
    ASSERT_TRUE(pin.pin(dir));
    const std::string one = std::to_string(pin.cpu());
    EXPECT_EQ(thread_cpus(), std::vector<std::string>(before.size(), one));
    const ToolRun child = run_tool({"grep", "Cpus_allowed_list", "/proc/self/status"}, false);
    EXPECT_EQ(child.out, "Cpus_allowed_list:\t" + one + "\n");
  }
  EXPECT_EQ(thread_cpus(), before);
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace varnel::test
