// SPDX-License-Identifier: MIT
// A machine without umockdev's preload library (Debian package umockdev):
// the launcher and varnel --sim say so in one line and run nothing against a
// receiver that cannot be there. The library is hidden in a mount namespace
// of the test's own (an empty file bound over it); where that is not
// allowed, those cases are skipped.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launch.hpp"
#include "run_tool.hpp"
#include "umockdev.hpp"

namespace {

using varnel::test::lines;
using varnel::test::run_tool;

using varnel::sim::kPreload;

TEST(PreloadFound, AsTheDynamicLoaderSeesIt) {
  for (const auto &[library, found] :
       {std::pair<std::string, bool>{kPreload, true}, {"libvarnel-no-such-preload.so.0", false}}) {
    std::string setting = "LD_PRELOAD=" + library;
    char *env[] = {setting.data(), nullptr};
    EXPECT_EQ(varnel::sim::preload_found(library, env), found) << library;
  }
}

// The preload this test process has loaded: the file to hide.
std::string loaded_preload() {
  std::string path;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) -> int {
        if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libumockdev-preload")) return 0;
        *static_cast<std::string *>(out) = info->dlpi_name;
        return 1;
      },
      &path);
  return path;
}

struct Case {
  const char *name;
  std::vector<std::string> command;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class WithoutPreload : public testing::TestWithParam<Case> {};

TEST_P(WithoutPreload, OneLineNamingThePackage) {
  if (std::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -m needs CAP_SYS_ADMIN)";
  const std::string preload = loaded_preload();
  ASSERT_FALSE(preload.empty());
  std::vector<std::string> argv = {
      "unshare", "-m", "sh", "-c", "mount --bind /dev/null \"$0\" && exec \"$@\"", preload};
  for (const auto &word : GetParam().command) argv.push_back(word);
  const auto run = run_tool(argv, false);
  const auto err = lines(run.err);
  ASSERT_EQ(err.size(), 1u) << run.err;
  EXPECT_NE(err[0].find(std::string(kPreload) + " is not installed (Debian package umockdev)"),
            std::string::npos)
      << err[0];
  EXPECT_EQ(run.err.find("--sim"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("RAN"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("receiver"), std::string::npos) << run.out;
  // A machine without umockdev fails at run time; the command line is sound.
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, WithoutPreload,
    testing::Values(Case{"launcher", {VARNEL_SIM_TOOL, "--", "sh", "-c", "echo RAN"}},
                    Case{"varnel_sim", {VARNEL_TOOL, "--sim", "session"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The tool's child under --sim that finds no virtual receiver (its preload
// did not load) names the preload, not --sim, which the user already gave.
TEST(SimChildWithoutReceiver, NamesThePreloadNotSim) {
  const std::string launcher =
      std::string("export ") + varnel::launch::kLauncherPidVariable + "=$$; \"$0\" \"$@\"; exit $?";
  const auto run = run_tool(
      {"sh", "-c", launcher, VARNEL_TOOL, "--sim", "--device", "1209:0001", "state"}, false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(std::string(kPreload) + " (Debian package umockdev)"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("--sim"), std::string::npos) << run.err;
}

}  // namespace
