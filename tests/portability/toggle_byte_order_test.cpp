// SPDX-License-Identifier: MIT
// The toggles hand the new state to the receiver as the command's byte 0, the
// least significant byte of the host's 32-bit flag, whatever the host's own
// byte order: on a big-endian target the flag's first byte in memory is its
// most significant one, and a toggle that switched the filter in must not
// send "out" to the receiver.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using Toggle = void (*)(libusb_device_handle *, std::int32_t *);

struct ToggleCase {
  const char *name;
  Toggle toggle;
  std::int32_t flag;
  std::vector<Req> sent;  // the front-end request, none for the swap option
  std::uint8_t code;      // hwConfigurationCode afterwards, from 0x80
  std::int32_t swap;      // swapIQchannels afterwards, from 0
  std::int32_t flag_after;
  friend void PrintTo(const ToggleCase &c, std::ostream *os) { *os << c.name; }
};

// The flag's first byte in memory: its least significant one on a
// little-endian host, its most significant one on a big-endian host.
unsigned first_byte(std::int32_t value) {
  unsigned char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  return bytes[0];
}

class TogglesOnThisHost : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(TogglesOnThisHost, SendTheFlagsLeastSignificantByte) {
  const ToggleCase &c = GetParam();
  RecordProperty("host_byte_order", first_byte(1) == 1 ? "little-endian" : "big-endian");
  hwConfigurationCode = 0x80;
  swapIQchannels = 0;
  std::int32_t flag = c.flag;
  {
    // Its message (the dispatcher's tests check it) is kept off the log.
    Stdout out;
    c.toggle(handle(), &flag);
  }
  EXPECT_EQ(flag, c.flag_after);
  EXPECT_EQ(requests(), c.sent);
  EXPECT_EQ(int{hwConfigurationCode}, int{c.code});
  EXPECT_EQ(swapIQchannels, c.swap);
}

Req front_end(std::uint16_t state, std::uint16_t element) {
  return {kReqFrontEnd, state, element, 1};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TogglesOnThisHost,
    ::testing::Values(
        ToggleCase{
            "lp30_on", set_en_ext_io_LP30, 0, {front_end(1, kElementLowPass30M)}, 0x81, 0, 1},
        ToggleCase{
            "lp30_off", set_en_ext_io_LP30, 1, {front_end(0, kElementLowPass30M)}, 0x80, 0, 0},
        ToggleCase{
            "att20_on", set_en_ext_io_ATT20, 0, {front_end(1, kElementAtten20dB)}, 0x82, 0, 1},
        ToggleCase{
            "att20_off", set_en_ext_io_ATT20, 1, {front_end(0, kElementAtten20dB)}, 0x80, 0, 0},
        // Only the most significant byte set: the first byte in memory on a
        // big-endian host, and not the value 1, so the option goes on.
        ToggleCase{"att20_on_from_0x01000000",
                   set_en_ext_io_ATT20,
                   0x01000000,
                   {front_end(1, kElementAtten20dB)},
                   0x82,
                   0,
                   1},
        ToggleCase{"swapiq_on", set_en_ext_io_SWAPIQ, 0, {}, 0x80, 1, 1},
        ToggleCase{"swapiq_off", set_en_ext_io_SWAPIQ, 1, {}, 0x80, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
