// SPDX-License-Identifier: MIT
// The receiver's bytes decode the same on every host: each case gives the
// bytes as the receiver sends them, so a decoding in the host's byte order
// fails on a big-endian target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "command_buffer.hpp"
#include "commands.hpp"
#include "eeprom.hpp"
#include "frontend_code.hpp"
#include "nco.hpp"
#include "versions.hpp"

namespace varnel {
namespace {

using Four = std::vector<unsigned char>;

// The four bytes a store wrote, to compare with the receiver's.
template <typename Store>
Four stored_by(Store store) {
  unsigned char bytes[4] = {};
  store(bytes);
  return Four(bytes, bytes + 4);
}

struct ClockCase {
  unsigned char bytes[4];
  std::int32_t hz;
};

class ClockOffset : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockOffset, DecodesAndStoresLittleEndian) {
  const ClockCase &c = GetParam();
  EXPECT_EQ(clock_offset_from(c.bytes), c.hz);
  EXPECT_EQ(stored_by([&](unsigned char *b) { store_clock_offset(b, c.hz); }),
            Four(c.bytes, c.bytes + 4));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ClockOffset,
    ::testing::Values(ClockCase{{0x24, 0xFA, 0xFF, 0xFF}, -1500},
                      ClockCase{{0x2B, 0x2C, 0x2D, 0x2E}, 774712363},
                      ClockCase{{0x00, 0x00, 0x00, 0x80}, std::numeric_limits<std::int32_t>::min()},
                      ClockCase{{0xFF, 0xFF, 0xFF, 0x7F}, std::numeric_limits<std::int32_t>::max()},
                      ClockCase{{0x01, 0x00, 0x00, 0x00}, 1}));

struct LevelCase {
  unsigned char bytes[4];
  double widened;  // the double the library keeps
};
// By value: gtest would otherwise print the case's raw bytes, padding and all.
void PrintTo(const LevelCase &c, std::ostream *os) {
  *os << std::hexfloat << c.widened << std::defaultfloat;
}

class Level : public ::testing::TestWithParam<LevelCase> {};

// The single's value exactly, as a double: also the subnormals and the
// largest single, which a conversion through text or a rounding would lose.
TEST_P(Level, WidensExactly) {
  const LevelCase &c = GetParam();
  EXPECT_EQ(level_widened(c.bytes), c.widened);
  EXPECT_EQ(static_cast<double>(level_from(c.bytes)), c.widened);
  EXPECT_EQ(static_cast<double>(level_reply_from(c.bytes)), c.widened);
  EXPECT_EQ(stored_by([&](unsigned char *b) { store_level(b, static_cast<float>(c.widened)); }),
            Four(c.bytes, c.bytes + 4));
}

INSTANTIATE_TEST_SUITE_P(
    Values, Level,
    ::testing::Values(LevelCase{{0x00, 0x00, 0xA0, 0xBF}, -1.25},
                      LevelCase{{0x00, 0x00, 0xA4, 0x41}, 20.5},
                      LevelCase{{0xCD, 0xCC, 0xCC, 0x3D}, 0x1.99999Ap-4},  // 0.1f
                      LevelCase{{0x01, 0x00, 0x00, 0x00}, 0x1p-149},       // smallest subnormal
                      LevelCase{{0xFF, 0xFF, 0x7F, 0x7F}, 0x1.fffffep127},
                      LevelCase{{0x00, 0x00, 0x80, 0x7F}, HUGE_VAL},
                      LevelCase{{0x00, 0x00, 0x80, 0xFF}, -HUGE_VAL},
                      LevelCase{{0x00, 0x00, 0x00, 0x80}, -0.0}));

TEST(Level, NotANumberStaysNotANumber) {
  const unsigned char erased[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char quiet[4] = {0x00, 0x00, 0xC0, 0x7F};
  EXPECT_TRUE(std::isnan(level_widened(erased)));
  EXPECT_TRUE(std::isnan(level_widened(quiet)));
}

TEST(Level, NegativeZeroKeepsItsSign) {
  const unsigned char bytes[4] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_TRUE(std::signbit(level_widened(bytes)));
}

// The NCO's frequency in hundredths of a hertz, worked out exactly once
// (word x clock x 100 / 2^32, half up): the whole range, a half that rounds
// up, and the tune the session makes.
TEST(Nco, HundredthsOfAHertzOverTheWholeRange) {
  struct {
    std::uint32_t word, clock;
    std::uint64_t hundredths;
  } const cases[] = {
      {0x1D602F00, 61440000, 705017212},
      {0x1D602F00, 61438500, 705000000},
      {0xFFFFFFFF, 0xFFFFFFFF, 429496729400ULL},
      {0x80000000, 61438500, 3071925000},
      {1, 536870912, 13},
      {1, 0x80000000, 50},
      {1, 1, 0},
      {0, 61440000, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(nco_hundredths_hz(c.word, c.clock), c.hundredths)
        << std::hex << c.word << " " << c.clock;
  EXPECT_EQ(nco_word(0x1D60, 0x2F00), 0x1D602F00u);
}

TEST(Bytes, SixteenAndThirtyTwoBitsInTheReceiversOrder) {
  const unsigned char bytes[4] = {0x56, 0x52, 0x4E, 0x4C};
  EXPECT_EQ(load_le16(bytes), 0x5256);
  EXPECT_EQ(load_le32(bytes), 0x4C4E5256u);
  EXPECT_EQ(eeprom_word_from(bytes), 0x4C4E5256u);
  EXPECT_EQ(sampling_clock_from(bytes), 0x4C4E5256u);
  const unsigned char negative[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(status_word_from(negative), -2);
}

struct VersionCase {
  unsigned char first, second;
  float version;
};
void PrintTo(const VersionCase &c, std::ostream *os) {
  *os << static_cast<unsigned>(c.first) << ' ' << static_cast<unsigned>(c.second);
}

class HardwareVersion : public ::testing::TestWithParam<VersionCase> {};

// Both bytes are signed: an erased EEPROM (FF FF) is version -1.1.
TEST_P(HardwareVersion, FromItsTwoSignedBytes) {
  const VersionCase &c = GetParam();
  EXPECT_EQ(hw_version_from_bytes(c.first, c.second), c.version);
  const unsigned char reply[2] = {c.first, c.second};
  EXPECT_EQ(hw_version_reply_from(reply), c.version);
}

INSTANTIATE_TEST_SUITE_P(Values, HardwareVersion,
                         ::testing::Values(VersionCase{1, 5, 0x1.8p0f},
                                           VersionCase{0xFF, 0xFF, -0x1.19999ap0f},
                                           VersionCase{0x80, 0x80, -0x1.19999ap7f},
                                           VersionCase{2, 0, 2.0f},
                                           VersionCase{0, 0x7F, 0x1.966666p3f}));

class FirmwareVersion : public ::testing::TestWithParam<VersionCase> {};

// Both bytes unsigned: hundredths of 255 are 2.55.
TEST_P(FirmwareVersion, FromMajorAndHundredths) {
  const VersionCase &c = GetParam();
  EXPECT_EQ(fw_version_from_bytes(c.first, c.second), c.version);
}

INSTANTIATE_TEST_SUITE_P(Values, FirmwareVersion,
                         ::testing::Values(VersionCase{1, 5, 0x1.0ccccc0p0f},
                                           VersionCase{0xFF, 0xFF, 0x1.018cccp8f},
                                           VersionCase{0, 0, 0.0f}));

// Front-end states and the filter code: byte 0 widened with its sign.
TEST(CommandBuffer, ByteZeroWidensWithItsSign) {
  const struct {
    unsigned char byte;
    std::uint16_t widened;
  } cases[] = {{0x00, 0x0000}, {0x01, 0x0001}, {0x7F, 0x007F}, {0x80, 0xFF80}, {0xFF, 0xFFFF}};
  for (const auto &c : cases) EXPECT_EQ(widened_byte(&c.byte), c.widened) << int(c.byte);
}

TEST(CommandBuffer, OnlyOneSwapsIAndQ) {
  for (unsigned v = 0; v < 256; ++v) {
    const unsigned char byte = static_cast<unsigned char>(v);
    EXPECT_EQ(iq_swap_from(&byte), v == 1) << v;
  }
}

// Every command has one meaning, whose size is its buffer's, and a number
// Cmd_ExtIO does not run has none.
TEST(Commands, EachHasAMeaningOfItsBuffersSize) {
  for (const CommandBuffer &c : kCommandBuffers) {
    Reply reply{};
    ASSERT_TRUE(command_reply(c.command, &reply)) << c.command;
    EXPECT_EQ(reply, c.reply) << c.command;
    EXPECT_EQ(command_buffer_size(c.command), reply_size(reply)) << c.command;
  }
  Reply reply{};
  for (std::int32_t number : {-1, 0, 1, 2, 4, 5, 8, 10, 12, 57, 256})
    EXPECT_FALSE(command_reply(number, &reply)) << number;
  EXPECT_EQ(largest_command_buffer(), 32u);
}

// The sizes follow from the meanings: these are the ones hosts were built
// against (the ExtIO buffer of each command).
TEST(Commands, BufferSizesAreTheInterfaces) {
  const std::vector<std::pair<std::int32_t, int>> sizes = {
      {3, 4},  {6, 1},  {7, 1},  {9, 32}, {11, 2}, {27, 4}, {37, 4},
      {38, 4}, {39, 4}, {48, 1}, {51, 0}, {52, 2}, {55, 1}, {56, 4}};
  std::vector<std::pair<std::int32_t, int>> table;
  for (const CommandBuffer &c : kCommandBuffers) table.emplace_back(c.command, c.size);
  EXPECT_EQ(table, sizes);
}

TEST(Eeprom, EachLevelHasItsCommandAndLiesInTheMap) {
  for (const EepromLevel &l : kEepromLevels) {
    EXPECT_EQ(level_of_command(l.command), &l);
    Reply reply{};
    ASSERT_TRUE(command_reply(l.command, &reply));
    EXPECT_EQ(reply, Reply::kLevelDb);
    EXPECT_LE(eeprom_offset(l.address) + kEepromValueBytes, kEepromBytes);
  }
  EXPECT_EQ(level_of_command(kCmdHwVersion), nullptr);
  EXPECT_EQ(eeprom_offset(kEepromHwVersion) + kHwVersionBytes, 78u);
  EXPECT_EQ(kEepromLast, 0x404F);
}

TEST(FrontEnd, ElementsHaveDistinctCodeBitsApartFromOpened) {
  std::uint8_t seen = 0;
  for (const FrontEndElement &e : kFrontEndElements) {
    EXPECT_EQ(e.code_bit & kCodeOpened, 0) << e.name;
    EXPECT_EQ(seen & e.code_bit, 0) << e.name;
    seen = static_cast<std::uint8_t>(seen | e.code_bit);
  }
  EXPECT_EQ(kFrontEndElements[0].element, kElementLowPass30M);
  EXPECT_EQ(kFrontEndElements[1].element, kElementAtten20dB);
}

}  // namespace
}  // namespace varnel
