// The line varnel gives for LIBUSB_ERROR_ACCESS. A denied device node cannot
// be had cheaply here (the tests run as root, which opens any node), so the
// message is checked where it is made.
#include "access_hint.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using varnel::tool::access_denied_line;
using varnel::tool::UdevRule;

constexpr const char *kInstalled = "/usr/lib/udev/rules.d/60-varnel.rules";

struct Case {
  const char *name;
  std::uint16_t vid, pid;  // the receiver being opened
  bool present;            // the rule on this machine
  std::vector<std::string> says;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AccessDenied : public testing::TestWithParam<Case> {};

TEST_P(AccessDenied, OneLineNamingTheRule) {
  const Case &c = GetParam();
  const UdevRule rule{"60-varnel.rules", kInstalled, 0x1209, 0x0001, c.present};
  const std::string line = access_denied_line(c.vid, c.pid, rule);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  char head[96];
  std::snprintf(head, sizeof head,
                "no permission to open the receiver %04x:%04x (LIBUSB_ERROR_ACCESS): ", c.vid,
                c.pid);
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_NE(line.find("60-varnel.rules"), std::string::npos) << line;
  for (const auto &part : c.says)
    EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessDenied,
    testing::Values(
        Case{"rule_missing",
             0x1209,
             0x0001,
             false,
             {"install the udev rule 60-varnel.rules as /usr/lib/udev/rules.d/60-varnel.rules",
              "udevadm control --reload"}},
        // Installed and still denied: the user lacks the group, not the rule.
        Case{"rule_installed", 0x1209, 0x0001, true, {"is installed", "group plugdev"}},
        // A receiver with other IDs than the build's: the rule cannot match it,
        // installed or not; the line gives the cache variables for its IDs.
        Case{"other_ids_rule_installed",
             0x1d50,
             0x60a1,
             true,
             {"matches 1209:0001 only", "-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1",
              kInstalled}},
        Case{"other_pid_only",
             0x1209,
             0xbeef,
             false,
             {"matches 1209:0001 only", "-DVARNEL_USB_VID=0x1209 -DVARNEL_USB_PID=0xbeef"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A long install path is given whole, not cut at some buffer's end.
TEST(AccessDeniedLine, LongInstallPathKeptWhole) {
  const std::string path = "/opt/" + std::string(400, 'x') + "/60-varnel.rules";
  const UdevRule rule{"60-varnel.rules", path.c_str(), 0x1209, 0x0001, false};
  const std::string line = access_denied_line(0x1209, 0x0001, rule);
  EXPECT_NE(line.find(path + " (cmake --install"), std::string::npos);
}

// The IDs an ATTR{KEY}=="xxxx" match of a udev rule line names; -1 if none.
long rule_id(const std::string &rule, const std::string &key) {
  const std::string match = "ATTR{" + key + "}==\"";
  const std::size_t at = rule.find(match);
  return at == std::string::npos ? -1 : std::stol(rule.substr(at + match.size(), 4), nullptr, 16);
}

// The tool's idea of the rule is the rule this build generated: the same
// file name, and the IDs the generated file matches.
TEST(AccessDeniedLine, BuiltRuleIsTheGeneratedOne) {
  std::ifstream in(VARNEL_GENERATED_RULE);
  ASSERT_TRUE(in) << VARNEL_GENERATED_RULE;
  std::string generated, text;
  while (std::getline(in, text))
    if (text.rfind("SUBSYSTEM==", 0) == 0) generated = text;
  ASSERT_NE(rule_id(generated, "idVendor"), -1) << generated;

  const UdevRule rule = varnel::tool::built_rule();
  EXPECT_STREQ(rule.name, "60-varnel.rules");
  const std::string installed = rule.installed;
  EXPECT_EQ(installed.front(), '/') << installed;
  EXPECT_TRUE(installed.ends_with("/rules.d/60-varnel.rules")) << installed;
  EXPECT_EQ(rule.vid, rule_id(generated, "idVendor"));
  EXPECT_EQ(rule.pid, rule_id(generated, "idProduct"));
}

}  // namespace
