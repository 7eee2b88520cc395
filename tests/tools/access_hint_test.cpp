// SPDX-License-Identifier: MIT
// The line varnel gives for LIBUSB_ERROR_ACCESS, and the rule text it can
// print. A denied device node cannot be had cheaply here (the tests run as
// root, which opens any node), so the message is checked where it is made,
// and the rule in force is looked up in folders of the test's own.
#include "access_hint.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using varnel::host::access_denied_line;
using varnel::host::UdevRule;
using varnel::host::UsbIds;

constexpr const char *kEtcRule = "/etc/udev/rules.d/60-varnel.rules";
constexpr const char *kPackaged = "/lib/udev/rules.d/60-varnel.rules";

struct Case {
  const char *name;
  UsbIds receiver;
  const char *installed;  // where the build puts the rule
  const char *in_force;   // the rule udev reads, "" for none
  std::vector<UsbIds> grants;
  bool in_plugdev;
  std::vector<std::string> says;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AccessDenied : public testing::TestWithParam<Case> {};

TEST_P(AccessDenied, OneLineNamingAFolderUdevReads) {
  const Case &c = GetParam();
  const UdevRule rule{"60-varnel.rules", c.installed, {0x1209, 0x0001},
                      c.in_force,        c.grants,    c.in_plugdev};
  const std::string line = access_denied_line(c.receiver.first, c.receiver.second, rule);
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  char head[96];
  std::snprintf(head, sizeof head,
                "no permission to open the receiver %04x:%04x (LIBUSB_ERROR_ACCESS): ",
                c.receiver.first, c.receiver.second);
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  for (const auto &part : c.says)
    EXPECT_NE(line.find(part), std::string::npos) << part << " in: " << line;
  // A folder some udev does not read is never the place to install the rule.
  EXPECT_EQ(line.find("as /usr/local/"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccessDenied,
    testing::Values(
        Case{"no_rule",
             {0x1209, 0x0001},
             kEtcRule,
             "",
             {},
             false,
             {"install the udev rule 60-varnel.rules as /etc/udev/rules.d/60-varnel.rules "
              "(cmake --install",
              "udevadm control --reload"}},
        // A build installing where udev does not look, or not every udev:
        // the line names /etc.
        Case{"no_rule_built_for_unread_folder",
             {0x1209, 0x0001},
             "/usr/local/varnel/rules.d/60-varnel.rules",
             "",
             {},
             false,
             {"as /etc/udev/rules.d/60-varnel.rules",
              "puts it in /usr/local/varnel/rules.d, which udev may not read"}},
        Case{"no_rule_built_for_usr_local",
             {0x1209, 0x0001},
             "/usr/local/lib/udev/rules.d/60-varnel.rules",
             "",
             {},
             false,
             {"as /etc/udev/rules.d/60-varnel.rules",
              "puts it in /usr/local/lib/udev/rules.d, which udev may not read"}},
        Case{"no_rule_other_ids",
             {0x1d50, 0x60a1},
             kEtcRule,
             "",
             {},
             false,
             {"matches 1209:0001 only", "-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1",
              "as /etc/udev/rules.d/60-varnel.rules"}},
        // The packaged rule is in force but for other IDs: the new one goes
        // to /etc, which masks it.
        Case{"rule_in_force_other_ids",
             {0x1d50, 0x60a1},
             kPackaged,
             kPackaged,
             {{0x1209, 0x0001}},
             true,
             {"the udev rule in force, /lib/udev/rules.d/60-varnel.rules, matches 1209:0001 only",
              "-DVARNEL_USB_VID=0x1d50 -DVARNEL_USB_PID=0x60a1",
              "install its rule as /etc/udev/rules.d/60-varnel.rules"}},
        Case{"rule_in_force_matches_nothing",
             {0x1209, 0x0001},
             kEtcRule,
             kEtcRule,
             {},
             true,
             {"matches no USB IDs"}},
        // Granted to plugdev, and the user lacks the group.
        Case{"granted_not_in_plugdev",
             {0x1d50, 0x60a1},
             kEtcRule,
             kEtcRule,
             {{0x1209, 0x0001}, {0x1d50, 0x60a1}},
             false,
             {"/etc/udev/rules.d/60-varnel.rules gives the receiver to group plugdev: join it"}},
        // Granted and in the group: the node has not been given the rule yet.
        Case{"granted_in_plugdev",
             {0x1209, 0x0001},
             kPackaged,
             kPackaged,
             {{0x1209, 0x0001}},
             true,
             {"which this process has", "udevadm trigger", "replug"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A long install path is given whole, not cut at some buffer's end.
TEST(AccessDeniedLine, LongInstallPathKeptWhole) {
  const std::string path = "/usr/lib/udev/rules.d/" + std::string(400, 'x') + "/60-varnel.rules";
  const UdevRule rule{"60-varnel.rules", path, {0x1209, 0x0001}, "", {}, false};
  const std::string line = access_denied_line(0x1209, 0x0001, rule);
  EXPECT_NE(line.find("puts it in " + path.substr(0, path.rfind('/'))), std::string::npos);
}

// The rule in force: the first folder holding the file wins, and its lines
// are read for the IDs they match.
class RuleInForce : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/varnel-rules.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char *d : {"etc", "run", "lib"}) fs::create_directory(root_ / d);
    for (const char *d : {"etc", "run", "lib"}) dirs_.push_back({(root_ / d).string(), true});
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const char *dir, const std::string &text) {
    std::ofstream(root_ / dir / "60-varnel.rules") << text;
  }
  fs::path root_;
  std::vector<varnel::host::RulesDir> dirs_;
};

TEST_F(RuleInForce, NoneInAnyFolder) {
  const UdevRule rule = varnel::host::built_rule(dirs_);
  EXPECT_EQ(rule.in_force, "");
  EXPECT_TRUE(rule.grants.empty());
}

TEST_F(RuleInForce, FirstFolderMasksTheOthers) {
  write("lib", *varnel::host::udev_rule_for("1209:0001"));
  write("run",
        "# ATTRS{idVendor}==\"dead\", ATTRS{idProduct}==\"beef\" is a comment\n"
        "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1D50\", ATTR{idProduct}==\"60A1\", MODE=\"0660\"\n"
        "SUBSYSTEM==\"usb\", ENV{idVendor}==\"dead\", ATTRS{idProduct}==\"beef\"\n"
        "SUBSYSTEM==\"usb\", ATTRS{idVendor} == \"0bda\", ATTRS{idProduct}==\"2838\"\n");
  const UdevRule rule = varnel::host::built_rule(dirs_);
  EXPECT_EQ(rule.in_force, dirs_[1].path + "/60-varnel.rules");
  EXPECT_EQ(rule.grants, (std::vector<UsbIds>{{0x1d50, 0x60a1}, {0x0bda, 0x2838}}));
}

TEST(UdevRuleFor, RuleForTheReceiversIds) {
  const auto rule = varnel::host::udev_rule_for("1d50:60a1");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->substr(0, 34), "# Varnel USB receiver 1d50:60a1: m");
  EXPECT_NE(rule->find("\nSUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
                       "ATTRS{idVendor}==\"1d50\", ATTRS{idProduct}==\"60a1\", GROUP=\"plugdev\", "
                       "MODE=\"0660\", ENV{ID_SOFTWARE_RADIO}=\"1\", TAG+=\"uaccess\"\n"),
            std::string::npos)
      << *rule;
  EXPECT_EQ(rule->back(), '\n');
  // Short forms are padded as udev writes the attributes.
  EXPECT_NE(varnel::host::udev_rule_for("1D50:1")->find("ATTRS{idProduct}==\"0001\""),
            std::string::npos);
}

// The tool's idea of the rule is the rule this build generated: read where
// it lies, the file of that name matches exactly the build's IDs, and the
// install path is absolute and ends in the file name.
TEST(AccessDeniedLine, BuiltRuleIsTheGeneratedOne) {
  const std::string generated = VARNEL_GENERATED_RULE;
  const std::string dir = generated.substr(0, generated.rfind('/'));
  const UdevRule rule = varnel::host::built_rule({{dir, true}});
  EXPECT_EQ(rule.in_force, dir + "/" + rule.name);
  EXPECT_EQ(rule.grants, std::vector<UsbIds>{rule.built});
  EXPECT_EQ(rule.installed.front(), '/') << rule.installed;
  EXPECT_TRUE(rule.installed.ends_with("/rules.d/" + rule.name)) << rule.installed;
}

class UdevRuleRefuses : public testing::TestWithParam<const char *> {};

TEST_P(UdevRuleRefuses, MalformedIds) { EXPECT_FALSE(varnel::host::udev_rule_for(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Forms, UdevRuleRefuses,
                         testing::Values("1d50:zz", "1d50", "1d50:", ":60a1", "1d50:60a1:0",
                                         "12345:60a1", "1d50:160a1", "1d50:60a1 ", "-1:60a1", ""));

}  // namespace
