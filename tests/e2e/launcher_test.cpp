// SPDX-License-Identifier: MIT
// The launcher run as a user runs it: its exit statuses (2 for its command
// line and the files named on it, 1 for a failure at run time), the name it
// gives its messages, and the receivers it plugs in as its options describe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.hpp"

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
        Launch{"for_names_the_tool_in_the_summary",
               {},
               {"--for", "varnel", "--summary", "--", "true"},
               0,
               "varnel: 0 vendor requests, 0 standard requests\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
