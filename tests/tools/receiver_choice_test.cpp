// SPDX-License-Identifier: MIT
// Several virtual receivers under one launcher, and the tool choosing among
// them: listed with their serials, refused when several match and none was
// chosen, opened by serial, port path or place, and two tool processes
// driving one receiver each at the same time.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace varnel::test {
namespace {

using nlohmann::json;

const std::string kIds = receiver_ids();  // what the virtual receivers show

// varnel-sim --summary --receivers 2 -- COMMAND...
ToolRun two_receivers(std::vector<std::string> command) {
  std::vector<std::string> argv{VARNEL_SIM_TOOL, "--summary", "--receivers", "2", "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  return run_tool(argv, false);
}

ToolRun varnel_on_two(const std::vector<std::string> &args) {
  std::vector<std::string> command{VARNEL_TOOL, "--device", kIds};
  command.insert(command.end(), args.begin(), args.end());
  return two_receivers(command);
}

// The launcher's count of vendor requests for receiver k, from --summary.
long requests_of(const ToolRun &r, int k) {
  const std::string tag = "varnel-sim: receiver " + std::to_string(k) + ": ";
  const std::size_t at = r.err.find(tag);
  return at == std::string::npos ? -1 : std::atol(r.err.c_str() + at + tag.size());
}

// Under the launcher, and with the tool's own --sim --receivers.
TEST(SeveralReceivers, ListedWithTheirSerials) {
  const ToolRun runs[] = {
      varnel_on_two({"--json", "list"}),
      run_tool({VARNEL_TOOL, "--sim", "--receivers", "2", "--json", "list"}, false)};
  for (const ToolRun &r : runs) {
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 2u) << r.out;
    EXPECT_EQ(list[0].at("serial"), "VRN-SIM-0001");
    EXPECT_EQ(list[0].at("path"), "1-1");
    EXPECT_EQ(list[0].at("address"), 2);
    EXPECT_EQ(list[1].at("serial"), "VRN-SIM-0002");
    EXPECT_EQ(list[1].at("path"), "1-2");
    EXPECT_EQ(list[1].at("address"), 3);
  }
}

// Which receiver each choice opens (by the requests each one saw), or the
// refusal with both listed and nothing sent.
struct Choice {
  const char *name;
  std::vector<std::string> options;
  int status;
  int opened;  // 1 or 2; 0 for none
};
void PrintTo(const Choice &c, std::ostream *os) { *os << c.name; }
class Choosing : public ::testing::TestWithParam<Choice> {};

TEST_P(Choosing, OneOfTwo) {
  const Choice &c = GetParam();
  std::vector<std::string> args = c.options;
  args.push_back("cmd");
  args.push_back("11");
  const ToolRun r = varnel_on_two(args);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(requests_of(r, 1), c.opened == 1 ? 1 : 0) << r.err;
  EXPECT_EQ(requests_of(r, 2), c.opened == 2 ? 1 : 0) << r.err;
  if (c.opened) {
    const std::string serial = "VRN-SIM-000" + std::to_string(c.opened);
    EXPECT_NE(r.out.find("serial " + serial + " at bus 1 address " + std::to_string(c.opened + 1) +
                         ", path 1-" + std::to_string(c.opened)),
              std::string::npos)
        << r.out;
  } else {
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("varnel: 2 receivers match ")) << r.err;
    EXPECT_NE(r.err.find("choose one with --serial S, --path P or --bus N --address N:\n  1-1 "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("serial VRN-SIM-0001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("serial VRN-SIM-0002"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Choosing,
    ::testing::Values(Choice{"none_chosen", {}, 2, 0},
                      Choice{"serial_prefix_of_both", {"--serial", "VRN-SIM-000"}, 2, 0},
                      Choice{"serial_first", {"--serial", "VRN-SIM-0001"}, 0, 1},
                      Choice{"serial_second", {"--serial", "VRN-SIM-0002"}, 0, 2},
                      Choice{"path_second", {"--path", "1-2"}, 0, 2},
                      Choice{"place_first", {"--bus", "1", "--address", "2"}, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// A port path is matched whole: among eleven receivers 1-1 is the first,
// not 1-10 or 1-11, which begin with it; list shows that one alone.
struct PathCase {
  const char *path;
  int opened;  // the receiver, 1 to 11
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.path; }
class PathAmongEleven : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathAmongEleven, OpensThatPortOnly) {
  const PathCase &c = GetParam();
  const auto on_eleven = [](const std::vector<std::string> &args) {
    std::vector<std::string> argv{VARNEL_SIM_TOOL, "--summary", "--receivers", "11", "--",
                                  VARNEL_TOOL,     "--device",  kIds};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, false);
  };
  const ToolRun r = on_eleven({"--path", c.path, "cmd", "11"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (int k = 1; k <= 11; ++k) EXPECT_EQ(requests_of(r, k), k == c.opened ? 1 : 0) << k;
  const ToolRun listed = on_eleven({"--path", c.path, "--json", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json list = json::parse(listed.out);
  ASSERT_EQ(list.size(), 1u) << listed.out;
  EXPECT_EQ(list[0].at("path"), c.path);
  EXPECT_EQ(list[0].at("address"), c.opened + 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, PathAmongEleven,
                         ::testing::Values(PathCase{"1-1", 1}, PathCase{"1-10", 10},
                                           PathCase{"1-11", 11}),
                         [](const auto &info) { return std::to_string(info.param.opened); });

// A place that holds no receiver: the root hub (bus 1 address 1), or the hub
// at 1-1 that --hub puts in front of the receivers. The tool names what is
// there and opens nothing: no "receiver ... at bus" line (said once one is
// open and claimed), no request to any receiver, the not-found status 1.
struct OtherDevice {
  const char *name;
  std::vector<std::string> launcher;  // options of varnel-sim
  std::vector<std::string> args;      // of varnel, after --device when with_ids
  bool with_ids;                      // --device 1209:0001, else the build's IDs
  std::string out;                    // the whole of standard output
  std::string line;                   // the one line of standard error, up to "there is "
  std::string what;                   // the rest of it, IDs and strings, as a pattern
};
void PrintTo(const OtherDevice &c, std::ostream *os) { *os << c.name; }
class AtThePlace : public ::testing::TestWithParam<OtherDevice> {};

const std::string kRootHub =
    "1d6b:0002, manufacturer 'Linux [^']* varnel-sim', product 'varnel-sim host controller', "
    "serial 'varnel-sim.0'";
const std::string kHub = "1209:0002, manufacturer 'varnel-sim', product 'USB 2.0 hub'";
const std::string kNotOne = ", not a receiver; nothing was sent to it";

TEST_P(AtThePlace, AnotherDeviceIsNamedAndNotOpened) {
  const OtherDevice &c = GetParam();
  std::vector<std::string> argv{VARNEL_SIM_TOOL, "--summary", "--receivers", "2"};
  argv.insert(argv.end(), c.launcher.begin(), c.launcher.end());
  argv.insert(argv.end(), {"--", VARNEL_TOOL});
  if (c.with_ids) argv.insert(argv.end(), {"--device", kIds});
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const ToolRun r = run_tool(argv, false);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(requests_of(r, 1), 0) << r.err;
  EXPECT_EQ(requests_of(r, 2), 0) << r.err;
  // The launcher's two summary lines follow the tool's one.
  const std::vector<std::string> err = lines(r.err);
  ASSERT_EQ(err.size(), 3u) << r.err;
  EXPECT_TRUE(std::regex_match(
      err[0], std::regex(std::regex_replace(c.line, std::regex(R"([.()])"), R"(\$&)") +
                         "there is " + c.what + kNotOne)))
      << err[0];
}

INSTANTIATE_TEST_SUITE_P(
    Places, AtThePlace,
    ::testing::Values(
        OtherDevice{"root_hub_init",
                    {},
                    {"--bus", "1", "--address", "1", "init", "open"},
                    false,
                    "",
                    "varnel: no receiver at bus 1 address 1 with IDs 1209:0001: the device ",
                    kRootHub},
        OtherDevice{"root_hub_by_device",
                    {},
                    {"--bus", "1", "--address", "1", "cmd", "11"},
                    true,
                    "",
                    "varnel: no receiver at bus 1 address 1 with IDs 1209:0001: the device ",
                    kRootHub},
        // By the kernel's name for it, as list shows it.
        OtherDevice{"root_hub_by_path",
                    {},
                    {"--path", "usb1", "info"},
                    false,
                    "",
                    "varnel: no receiver at path usb1 with IDs 1209:0001: the device ",
                    kRootHub},
        OtherDevice{"hub_by_path_init",
                    {"--hub"},
                    {"--path", "1-1", "init"},
                    false,
                    "",
                    "varnel: no receiver at path 1-1 with IDs 1209:0001: the device ",
                    kHub},
        OtherDevice{"hub_by_place",
                    {"--hub"},
                    {"--bus", "1", "--address", "2", "info"},
                    true,
                    "",
                    "varnel: no receiver at bus 1 address 2 with IDs 1209:0001: the device ",
                    kHub},
        OtherDevice{"list_hub_by_path",
                    {"--hub"},
                    {"--path", "1-1", "list"},
                    false,
                    "list: 0 receivers at path 1-1 with IDs 1209:0001\n",
                    "varnel: no receiver at path 1-1 with IDs 1209:0001: the device ",
                    kHub},
        OtherDevice{"list_root_hub_json",
                    {},
                    {"--json", "--bus", "1", "--address", "1", "list"},
                    true,
                    "[]\n",
                    "varnel: no receiver at bus 1 address 1 with IDs 1209:0001: the device ",
                    kRootHub}),
    [](const auto &info) { return std::string(info.param.name); });

// The root hub's path is the kernel's name for it, as lsusb and sysfs show.
TEST(SeveralReceivers, RootHubIsListedAsUsb1) {
  const ToolRun r = two_receivers({VARNEL_TOOL, "--device", "1d6b:0002", "--json", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json list = json::parse(r.out);
  ASSERT_EQ(list.size(), 1u) << r.out;
  EXPECT_EQ(list[0].at("path"), "usb1");
  EXPECT_EQ(list[0].at("address"), 1);
}

// One process drives one receiver (the libraries keep one state block per
// process): two tools at once, each with its own receiver, each ends with
// its own tuning and the same number of requests.
TEST(SeveralReceivers, TwoProcessesDriveTwoReceiversAtOnce) {
  const std::string d = temporary_directory(), tool = VARNEL_TOOL;
  ASSERT_FALSE(d.empty());
  const std::string script = "\"" + tool + "\" --device " + kIds +
                             " --serial VRN-SIM-0001 --json open tune 7.05M state >" + d +
                             "/1 & \"" + tool + "\" --device " + kIds +
                             " --serial VRN-SIM-0002 --json open tune 10M state >" + d +
                             "/2; s=$?; wait $! && exit $s";
  const ToolRun r = two_receivers({"sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.err;
  json state[2];
  for (int k = 0; k < 2; ++k) {
    std::ifstream in(d + "/" + std::to_string(k + 1));
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_NO_THROW(state[k] = json::parse(text.str())) << text.str();
    EXPECT_EQ(state[k].at("IsOpenedHw"), 1);
  }
  remove_tree(d);
  EXPECT_EQ(state[0].at("tuningWord"), 7050000);
  EXPECT_EQ(state[1].at("tuningWord"), 10000000);
  EXPECT_GT(requests_of(r, 1), 0);
  EXPECT_EQ(requests_of(r, 1), requests_of(r, 2)) << r.err;
}

}  // namespace
}  // namespace varnel::test
