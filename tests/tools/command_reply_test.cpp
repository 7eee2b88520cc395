// SPDX-License-Identifier: MIT
// The line `varnel cmd` prints for each command's buffer, from the bytes as
// the receiver's byte order has them: the same on every host.
#include "command_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.hpp"

namespace varnel::tool {
namespace {

struct ReplyCase {
  // Also the suffix of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char *name;
  std::int32_t command;
  // Just the leading bytes that matter, at most 32: the test fills the rest with zeros and would
  // cut off anything longer.
  std::vector<unsigned char> buffer;
  // Compared whole, down to the decimals; empty when the number is no command.
  std::string line;
};
// By name: gtest would otherwise print the case's raw bytes, padding and all.
void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class CommandReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CommandReply, ReadsTheBufferAsTheCommandMeansIt) {
  const ReplyCase &c = GetParam();
  std::vector<unsigned char> buffer = c.buffer;
  buffer.resize(32);
  // The front end and level factor are the same for every case, yet only the lines for commands 6
  // and 7 show them.
  EXPECT_EQ(describe_command_reply(c.command, buffer.data(), {0x81, 0.75}), c.line);
}

// Multi-byte values are little-endian: 24 7A A9 03 is 0x03A97A24, or 61438500 Hz. Single bytes are
// signed: 0x80 widens to 0xFF80, printed as 65408 for the attenuator state, and version bytes FF
// F5 are -1 and -11, giving -1 - 1.1 = -2.10.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandReply,
    ::testing::Values(
        ReplyCase{"usb_status", 3, {0xFE, 0xFF, 0xFF, 0xFF}, "UsbStatus -2"},
        ReplyCase{"low_pass_in",
                  6,
                  {0x01},
                  "30 MHz low-pass filter in (state 1); front end 0x81, level factor 0.750000"},
        ReplyCase{"atten_widened",
                  7,
                  {0x80},
                  "20 dB attenuator out (state 65408); front end 0x81, level factor 0.750000"},
        ReplyCase{"eeprom_block", 9, {}, "the 32 EEPROM bytes from 0x4000"},
        ReplyCase{"hw_version", 11, {0x01, 0x05}, "hardware version 1.50"},
        ReplyCase{"hw_version_signed", 11, {0xFF, 0xF5}, "hardware version -2.10"},
        ReplyCase{"eeprom_word", 27, {0x56, 0x52, 0x4E, 0x4C}, "EEPROM word 0x4020 = 0x4C4E5256"},
        ReplyCase{"global_level", 37, {0x00, 0x00, 0xA0, 0xBF}, "global level -1.2500 dB"},
        ReplyCase{"low_pass_level", 38, {0x00, 0x00, 0x00, 0x3F}, "low-pass level 0.5000 dB"},
        ReplyCase{"atten_level", 39, {0x00, 0x00, 0xA4, 0x41}, "attenuator level 20.5000 dB"},
        ReplyCase{"level_infinite", 37, {0x00, 0x00, 0x80, 0xFF}, "global level -inf dB"},
        ReplyCase{"filter_code", 48, {0x80}, "filter code 0xFF80"},
        ReplyCase{"adc_configure", 51, {}, "the ADC register table programmed"},
        ReplyCase{"adc_write", 52, {0x25, 0x08}, "ADC register 0x25 := 0x08"},
        ReplyCase{"swap_on", 55, {0x01}, "I/Q swap on"},
        ReplyCase{"swap_off", 55, {0x02}, "I/Q swap off"},
        ReplyCase{"sampling_clock", 56, {0x24, 0x7A, 0xA9, 0x03}, "sampling clock 61438500 Hz"},
        ReplyCase{"not_a_command", 4, {0x01}, ""}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.name); });

// A command of the table that the decoding forgot would print an empty meaning.
TEST(CommandReplies, EveryCommandOfTheTableIsDecoded) {
  // Zeros are enough, as only an empty result counts as a failure here; the exact wording is left
  // to the cases above.
  const unsigned char buffer[32] = {};
  for (const CommandBuffer &c : kCommandBuffers)
    EXPECT_NE(describe_command_reply(c.command, buffer, {}), "") << c.command;
}

// Fixes the order and the separator too, so a command added to the table needs this string
// changed.
TEST(CommandReplies, HandledCommandsListsTheTable) {
  EXPECT_EQ(handled_commands(), "3, 6, 7, 9, 11, 27, 37, 38, 39, 48, 51, 52, 55, 56");
}

}  // namespace
}  // namespace varnel::tool
