// SPDX-License-Identifier: MIT
// Several receivers on one bus: two host tools, each holding one receiver,
// run at the same time without a request of one reaching the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "run_tool.hpp"
#include "umockdev.hpp"

namespace varnel::test {
namespace {

std::size_t frames(const sim::Device &d) { return d.trace().size(); }

std::vector<std::uint8_t> codes(const sim::Device &d) {
  std::vector<std::uint8_t> out;
  for (const auto &f : d.trace()) out.push_back(f.setup.bRequest);
  return out;
}

// The NCO word the tool's state shows after tuning.
std::uint32_t nco_word(const std::string &state) {
  std::smatch ms, ls;
  if (!std::regex_search(state, ms, std::regex("\"twMS\": ([0-9]+)")) ||
      !std::regex_search(state, ls, std::regex("\"twLS\": ([0-9]+)")))
    return 0;
  return static_cast<std::uint32_t>(std::stoul(ms[1]) << 16 | std::stoul(ls[1]));
}

TEST(Receivers, TwoToolsDriveTwoReceiversAtOnce) {
  std::deque<sim::Device> devices(2);
  sim::VirtualBus bus({{&devices[0], ""}, {&devices[1], ""}});
  ASSERT_TRUE(bus.ok()) << bus.error();
  char out1[] = "/tmp/varnel-receiver1.XXXXXX", out2[] = "/tmp/varnel-receiver2.XXXXXX";
  close(mkstemp(out1));
  close(mkstemp(out2));
  // Each tool uploads the configuration (thousands of requests), opens and
  // tunes its own receiver; the exit status holds both tools' statuses.
  const std::string script =
      "\"$0\" --bus 1 --address 2 --json init open tune 7050000 state >\"$1\" &\n"
      "\"$0\" --bus 1 --address 3 --json init open tune 14200000 state >\"$2\"\n"
      "second=$?; wait $!; exit $(($? * 16 + second))";
  std::atomic<int> status{-1};
  std::thread host([&] { status = sim::run_child({"sh", "-c", script, VARNEL_TOOL, out1, out2}); });
  // Frames seen on each receiver while the tools ran.
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  while (true) {
    seen.emplace_back(frames(devices[0]), frames(devices[1]));
    if (seen.size() > 1 && seen.back() == seen[seen.size() - 2] && status >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  host.join();
  std::ifstream in1(out1), in2(out2);
  std::stringstream state1, state2;
  state1 << in1.rdbuf();
  state2 << in2.rdbuf();
  unlink(out1);
  unlink(out2);
  ASSERT_EQ(status.load(), 0) << state1.str() << state2.str();

  const std::size_t total1 = frames(devices[0]), total2 = frames(devices[1]);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto &s) {
    return s.first > 0 && s.first < total1 && s.second > 0 && s.second < total2;
  })) << "the tools never had both receivers in use at once";
  // Every request reached the receiver its tool opened, and only that one.
  EXPECT_EQ(codes(devices[0]), codes(devices[1]));
  for (auto &d : devices) EXPECT_TRUE(d.receiver.configured);
  EXPECT_EQ(devices[0].receiver.nco_word, nco_word(state1.str()));
  EXPECT_EQ(devices[1].receiver.nco_word, nco_word(state2.str()));
  EXPECT_NE(devices[0].receiver.nco_word, devices[1].receiver.nco_word);
}

// Faults and the EEPROM go to receiver 1 unless --receiver names another;
// the other receiver answers as a sound unit.
struct Naming {
  const char *name;
  std::vector<std::string> options;
  unsigned address;  // the receiver the tool opens
  int status;
  const char *shows;  // on the tool's standard output or error
};

const char kEepromFile[] = "EEPROM";  // stands for a file the test writes

void PrintTo(const Naming &n, std::ostream *os) { *os << n.name; }

class LauncherNaming : public ::testing::TestWithParam<Naming> {};

TEST_P(LauncherNaming, AppliesOptionsToTheNamedReceiver) {
  const Naming &n = GetParam();
  // A unit of hardware version 2.3 in the EEPROM file.
  char eeprom[] = "/tmp/varnel-eeprom.XXXXXX";
  const int fd = mkstemp(eeprom);
  sim::Calibration unit;
  unit.hw_whole = 2;
  unit.hw_tenths = 3;
  const sim::Eeprom bytes = sim::make_eeprom(unit);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::vector<std::string> argv{VARNEL_SIM_TOOL, "--no-pauses", "--receivers", "2"};
  for (const std::string &o : n.options) argv.push_back(o == kEepromFile ? eeprom : o);
  argv.insert(argv.end(),
              {"--", VARNEL_TOOL, "--bus", "1", "--address", std::to_string(n.address), "open"});
  const ToolRun run = run_tool(argv, false);
  unlink(eeprom);
  EXPECT_EQ(run.status, n.status) << run.out << run.err;
  EXPECT_NE((run.out + run.err).find(n.shows), std::string::npos) << run.out << run.err;
}

const char kUnplugged[] = "the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) at request 1 ";
const char kSound[] = "open: result 1; hardware 1.50, USB firmware 1.05";

INSTANTIATE_TEST_SUITE_P(
    Receivers, LauncherNaming,
    ::testing::Values(
        Naming{"first_by_default", {"--unplug-after", "0"}, 2, 1, kUnplugged},
        Naming{"first_by_default_second_sound", {"--unplug-after", "0"}, 3, 0, kSound},
        Naming{"second_named", {"--receiver", "2", "--unplug-after", "0"}, 3, 1, kUnplugged},
        Naming{
            "second_named_first_sound", {"--receiver", "2", "--unplug-after", "0"}, 2, 0, kSound},
        Naming{"back_to_the_first",
               {"--receiver", "2", "--status", "7", "--receiver", "1", "--unplug-after", "0"},
               2,
               1,
               kUnplugged},
        Naming{"eeprom_of_the_second",
               {"--receiver", "2", "--eeprom", kEepromFile},
               3,
               0,
               "hardware 2.30"},
        Naming{"eeprom_of_the_second_first_default",
               {"--receiver", "2", "--eeprom", kEepromFile},
               2,
               0,
               kSound}),
    [](const auto &info) { return std::string(info.param.name); });

// Bad layouts stop the launcher before the command runs.
TEST(Launcher, RefusesReceiversTheBusCannotHold) {
  const std::vector<std::vector<std::string>> bad{
      {"--receivers", "2", "--receiver", "3"},
      {"--receiver", "2"},
      {"--receivers", "0"},
      {"--receivers", "16"},
      {"--receivers", "8", "--hub"},
      {"--receiver", "0"},
  };
  for (const auto &options : bad) {
    std::vector<std::string> argv{VARNEL_SIM_TOOL};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--", "sh", "-c", "echo ran"});
    const ToolRun run = run_tool(argv, false);
    EXPECT_EQ(run.status, 2) << options[1];
    EXPECT_EQ(run.out, "") << options[1];
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
  }
}

}  // namespace
}  // namespace varnel::test
