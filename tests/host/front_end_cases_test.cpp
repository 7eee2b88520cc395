// SPDX-License-Identifier: MIT
// The table of cases that every front end answers alike (front_end_cases.json,
// which says what each field means): here the C API, through case_driver.c,
// and the tool. Each case runs under the launcher varnel-sim with its
// options; a case with "skip" is skipped with its reason. The Python
// package's test reads the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace {

using nlohmann::json;
using varnel::test::run_tool;
using varnel::test::ToolRun;

struct Case {
  std::string name;
  json row;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  std::ifstream in(VARNEL_FRONT_END_CASES);
  const json table = json::parse(in);
  std::vector<Case> out;
  for (const json &row : table.at("cases")) out.push_back({row.at("name"), row});
  return out;
}

// The choice as options, which the driver and the tool spell alike.
std::vector<std::string> choice_options(const json &choice) {
  std::vector<std::string> args;
  for (const char *key : {"serial", "path", "device"})
    if (choice.contains(key)) args.insert(args.end(), {std::string("--") + key, choice.at(key)});
  if (choice.contains("bus"))
    args.insert(args.end(), {"--bus", std::to_string(choice.at("bus").get<int>()), "--address",
                             std::to_string(choice.at("address").get<int>())});
  return args;
}

// Run as user nobody: root opens any device node.
bool as_nobody(const json &row) { return row.value("unprivileged", false) && geteuid() == 0; }

ToolRun under_launcher(const json &row, std::vector<std::string> command) {
  std::vector<std::string> argv;
  if (as_nobody(row)) argv = {"runuser", "-u", "nobody", "--"};
  // The libraries' pauses (three seconds a configuration) answer no case.
  argv.insert(argv.end(), {VARNEL_SIM_TOOL, "--no-pauses"});
  for (const json &option : row.at("launcher")) argv.push_back(option);
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());
  return run_tool(argv, false);
}

// The info document's values the table names, as the front end gave them.
void expect_info(const json &wanted, const json &doc) {
  for (const auto &[key, value] : wanted.items()) {
    if (value.is_object()) {
      expect_info(value, doc.at(key));
      continue;
    }
    EXPECT_DOUBLE_EQ(doc.at(key).get<double>(), value.get<double>()) << key;
  }
}

class FrontEnds : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().row.contains("skip"))
      GTEST_SKIP() << GetParam().row.at("skip").get<std::string>();
    // A checkout only root may enter (one under mktemp -d) keeps nobody out.
    if (as_nobody(GetParam().row) &&
        run_tool({"runuser", "-u", "nobody", "--", "test", "-x", VARNEL_CASE_DRIVER}, false)
                .status != 0)
      GTEST_SKIP() << "user nobody cannot run the build tree's programs";
  }
  const json &row() const { return GetParam().row; }
  const json &answer() const { return row().at("answer"); }
};

TEST_P(FrontEnds, CApi) {
  std::vector<std::string> command{VARNEL_CASE_DRIVER, row().at("operation")};
  for (const std::string &a : choice_options(row().at("choice"))) command.push_back(a);
  if (row().contains("timeout_ms"))
    command.insert(command.end(), {"--timeout", std::to_string(row().at("timeout_ms").get<int>())});
  const ToolRun r = under_launcher(row(), command);
  ASSERT_EQ(r.status, 0) << r.err;
  // The answer is the last thing the driver writes.
  const auto at = r.err.rfind("answer {");
  ASSERT_NE(at, std::string::npos) << r.err;
  const json got = json::parse(r.err.substr(at + 7));
  EXPECT_EQ(got.at("error"), answer().at("error")) << r.err;
  EXPECT_EQ(got.at("serials"), answer().at("serials"));
  if (answer().contains("met")) {
    EXPECT_EQ(got.value("met", ""), answer().at("met"));
  }
  if (answer().contains("info")) expect_info(answer().at("info"), got.at("info"));
}

TEST_P(FrontEnds, Tool) {
  const std::string operation = row().at("operation");
  std::vector<std::string> command{VARNEL_TOOL};
  for (const std::string &a : choice_options(row().at("choice"))) command.push_back(a);
  if (row().contains("timeout_ms")) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", row().at("timeout_ms").get<int>() / 1000.0);
    command.insert(command.end(), {"--timeout", seconds});
  }
  const std::vector<std::string> steps =
      operation == "list"        ? std::vector<std::string>{"--json", "list"}
      : operation == "open"      ? std::vector<std::string>{"state"}
      : operation == "tune"      ? std::vector<std::string>{"tune", "7050000"}
      : operation == "init_open" ? std::vector<std::string>{"init", "open"}
                                 : std::vector<std::string>{"--json", "info"};
  command.insert(command.end(), steps.begin(), steps.end());
  const ToolRun r = under_launcher(row(), command);
  EXPECT_EQ(r.status, answer().at("exit").get<int>()) << r.err;
  json serials = json::array();
  if (operation == "list") {
    for (const json &receiver : json::parse(r.out)) serials.push_back(receiver.at("serial"));
  } else if (operation == "info" && r.status == 0) {
    const json doc = json::parse(r.out);
    serials.push_back(doc.at("receiver").at("serial"));
    expect_info(answer().at("info"), doc);
  } else {
    // The commentary goes to standard error under --json, else to standard output.
    std::smatch m;
    const std::string said = r.out + r.err;
    if (std::regex_search(said, m, std::regex("varnel: receiver [0-9a-f:]+ serial (\\S+) at")))
      serials.push_back(m[1].str());
  }
  EXPECT_EQ(serials, answer().at("serials")) << r.out << r.err;
  if (answer().contains("met")) {
    EXPECT_NE(r.err.find("failed: " + answer().at("met").get<std::string>()), std::string::npos)
        << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontEnds, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
