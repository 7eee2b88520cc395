// SPDX-License-Identifier: MIT
// The launcher's command line read in-process: each option's value after
// '=' as varnel takes it reads as the value after a space, and a flag given
// a value is refused.
#include "launcher_line.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace varnel::launcher {
namespace {

// Feeds argument lists to parse_launcher_line within the test process and checks the LauncherLine
// it returns. One table pairs two spellings of the same options and expects equal results; the
// other pairs a line to be refused with its exact error text. Both go through one helper that puts
// the program name in front, so the rows hold only what follows it.
LauncherLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varnel-sim");
  // These pointers borrow from the strings in args, so the insertion has to come first: it can
  // move them. No null pointer ends the list; the count alone does.
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  return parse_launcher_line(static_cast<int>(argv.size()), argv.data());
}

struct Forms {
  const char *name;
  std::vector<std::string> joined, spaced;
};
void PrintTo(const Forms &c, std::ostream *os) { *os << c.name; }

class EqualsForm : public ::testing::TestWithParam<Forms> {};

TEST_P(EqualsForm, ReadsAsTheSpacedForm) {
  const LauncherLine joined = parse(GetParam().joined), spaced = parse(GetParam().spaced);
  // Equality alone would also hold if both spellings failed alike.
  EXPECT_EQ(joined.error, "");
  EXPECT_EQ(joined, spaced);
  EXPECT_EQ(joined.command, std::vector<std::string>{"true"});
}

// In --serial=A=B only the first '=' separates, leaving the value A=B; in --pcap=--hub the value
// is --hub, not a second option.
INSTANTIATE_TEST_SUITE_P(
    Launcher, EqualsForm,
    ::testing::Values(
        Forms{"stall", {"--stall=3", "--", "true"}, {"--stall", "3", "--", "true"}},
        Forms{"short_with_its_colon",
              {"--short=5:1", "--", "true"},
              {"--short", "5:1", "--", "true"}},
        Forms{"receivers_and_receiver",
              {"--receivers=2", "--receiver=2", "--serial=A=B", "--", "true"},
              {"--receivers", "2", "--receiver", "2", "--serial", "A=B", "--", "true"}},
        Forms{"access", {"--access=rule", "--", "true"}, {"--access", "rule", "--", "true"}},
        Forms{"for_names_the_tool",
              {"--for=varnel", "--", "true"},
              {"--for", "varnel", "--", "true"}},
        Forms{"value_that_looks_like_an_option",
              {"--pcap=--hub", "--", "true"},
              {"--pcap", "--hub", "--", "true"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct Refused {
  const char *name;
  std::vector<std::string> args;
  // Compared whole, without the program name or newline that standard error shows.
  std::string error;
};
void PrintTo(const Refused &c, std::ostream *os) { *os << c.name; }

class EqualsFormRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(EqualsFormRefused, WithItsLine) {
  const LauncherLine line = parse(GetParam().args);
  EXPECT_EQ(line.error, GetParam().error);
  // Each row has "true" after "--", yet a refused line must not hand it on.
  EXPECT_TRUE(line.command.empty());
}

// With --stall= the value is empty and quoted as ''; the following "--" is not taken in its place.
INSTANTIATE_TEST_SUITE_P(
    Launcher, EqualsFormRefused,
    ::testing::Values(
        Refused{"flag_with_a_value",
                {"--hub=1", "--", "true"},
                "option --hub takes no value (see --help)"},
        Refused{"no_pauses_with_a_value",
                {"--no-pauses=yes", "--", "true"},
                "option --no-pauses takes no value (see --help)"},
        Refused{"unknown", {"--bogus=1", "--", "true"}, "unknown option: --bogus (see --help)"},
        Refused{"empty_value",
                {"--stall=", "--", "true"},
                "--stall wants a request from 1 to 4294967295, not ''"},
        Refused{"access_unknown",
                {"--access=everyone", "--", "true"},
                "--access wants seat, rule or none, not 'everyone'"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::launcher
