// SPDX-License-Identifier: MIT
// VID:PID as varnel, its udev-rule and varnel-sim take it: one to four hex
// digits a side and nothing else.
#include "usb_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct IdCase {
  std::string text;
  bool ok;
  std::uint16_t vid = 0, pid = 0;
};

void PrintTo(const IdCase &c, std::ostream *os) {
  *os << '\'';
  for (char ch : c.text) ch == '\0' ? *os << "\\0" : *os << ch;
  *os << '\'';
}

class VidPid : public ::testing::TestWithParam<IdCase> {};

TEST_P(VidPid, ParsesStrictly) {
  const IdCase &c = GetParam();
  std::uint16_t vid = 0xAAAA, pid = 0x5555;
  ASSERT_EQ(varnel::usb::parse_vid_pid(c.text, &vid, &pid), c.ok);
  if (c.ok) {
    EXPECT_EQ(vid, c.vid);
    EXPECT_EQ(pid, c.pid);
  } else {  // a refused text leaves both untouched
    EXPECT_EQ(vid, 0xAAAA);
    EXPECT_EQ(pid, 0x5555);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VidPid,
    ::testing::Values(
        IdCase{"1209:0001", true, 0x1209, 0x0001}, IdCase{"1209:1", true, 0x1209, 0x0001},
        IdCase{"0:0", true, 0x0000, 0x0000}, IdCase{"ffff:FFFF", true, 0xFFFF, 0xFFFF},
        IdCase{"aBcD:0eF1", true, 0xABCD, 0x0EF1},
        // sscanf's %x took a sign, blanks and 0x on either side
        IdCase{"-0:1", false}, IdCase{"+1209:+1", false}, IdCase{"1209:-1", false},
        IdCase{" 1209: 1", false}, IdCase{"1209 :0001", false}, IdCase{"1209:0001 ", false},
        IdCase{"0x1209:0x0001", false},
        // width: five digits, even as leading zeros, are refused
        IdCase{"01209:0001", false}, IdCase{"1209:00001", false}, IdCase{"10000:1", false},
        // shape
        IdCase{"", false}, IdCase{":", false}, IdCase{"1209:", false}, IdCase{":0001", false},
        IdCase{"1209", false}, IdCase{"1209:0001:2", false}, IdCase{"1209::0001", false},
        IdCase{"1209-0001", false}, IdCase{"12g9:0001", false}, IdCase{"1209:0001x", false},
        IdCase{std::string("1209:0\0"
                           "01",
                           8),
               false}));

}  // namespace
