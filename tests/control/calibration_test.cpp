// SPDX-License-Identifier: MIT
// Calibration store: the EEPROM map, the reference levels and what each
// reader makes of the receiver's replies.
#include <cmath>
#include <cstring>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

TEST(Calibration, AllLevelsInOrderWithTheDebugMessageBetweenFirstAndSecondRead) {
  Stdout out;
  // This rate is the one that prints a line, which lets the test check message and reads together.
  ReadEEPROMallOffsetLevels(handle(), 1536000);
  EXPECT_EQ(out.take(), "\nDEBUG: Selected 1536000Hz Ref Level dB.");
  // Fatal, because the loop below indexes three entries of the trace.
  ASSERT_EQ(rx().trace().size(), 3u);
  const uint16_t addresses[] = {0x4028, 0x402C, 0x4030};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rx().trace()[i].setup.bRequest, 0xA2);
    EXPECT_EQ(rx().trace()[i].setup.wValue, addresses[i]);
    EXPECT_EQ(rx().trace()[i].setup.wIndex, 0);
    EXPECT_EQ(rx().trace()[i].setup.wLength, 4);
  }
  // These three come from the EEPROM. The reference level depends on the rate alone, and the clock
  // is set to its nominal value by the same call.
  EXPECT_EQ(globalOffsetLevel_dB, -1.25);
  EXPECT_EQ(lp30MOffsetLevel_dB, 0.5);
  EXPECT_EQ(attenOffsetLevel_dB, 20.5);
  // The level is a single widened to double, so it equals 5.3f (5.300000190734863) and not 5.3.
  EXPECT_EQ(refOffsetLevel_dB, static_cast<double>(5.3f));
  EXPECT_EQ(freqSamplingXil, 61440000u);
}

TEST(Calibration, DebugMessageComesBeforeTheSecondRead) {
  // The second read fails: its transport message must follow the DEBUG line.
  rx().at(2, Reply::fail());
  Stdout out;
  ReadEEPROMallOffsetLevels(handle(), 1536000);
  EXPECT_EQ(out.take(),
            "\nDEBUG: Selected 1536000Hz Ref Level dB."
            "USB control transfer failed towards the Varnel: ");
}

struct RefCase {
  int32_t rate;
  // The exact double that the single widens to, so the test can compare without a tolerance.
  double level;
  const char *message;
  friend void PrintTo(const RefCase &c, std::ostream *os) { *os << c.rate; }
};

class ReferenceLevel : public ::testing::TestWithParam<RefCase> {};

TEST_P(ReferenceLevel, ValueAndMessage) {
  const RefCase &c = GetParam();
  Stdout out;
  EXPECT_EQ(static_cast<double>(InitRefOffsetLevel(c.rate)), c.level);
  EXPECT_EQ(out.take(), c.message);
  // The same rate goes through the full read, which must store the same level and print the line
  // once more, not twice.
  ReadEEPROMallOffsetLevels(handle(), c.rate);
  EXPECT_EQ(refOffsetLevel_dB, c.level);
  EXPECT_EQ(out.take(), c.message);
}

// Only the three exact rates have a level. One hertz more, zero or a negative rate gives 0.0 with
// no message, not the nearest entry.
INSTANTIATE_TEST_SUITE_P(Rates, ReferenceLevel,
                         ::testing::Values(RefCase{384000, 5.400000095367432, ""},
                                           RefCase{768000, 6.199999809265137, ""},
                                           RefCase{1536000, 5.300000190734863,
                                                   "\nDEBUG: Selected 1536000Hz Ref Level dB."},
                                           RefCase{0, 0.0, ""}, RefCase{1536001, 0.0, ""},
                                           RefCase{-768000, 0.0, ""}),
                         [](const auto &info) {
                           // A test name cannot contain a minus sign, so a negative rate is
                           // written as "neg"; the index keeps the names unique.
                           return "rate_" + std::to_string(info.index) + "_" +
                                  (info.param.rate < 0 ? "neg" : std::to_string(info.param.rate));
                         });

TEST(Calibration, ClockOffsetIsSignedLittleEndian) {
  ASSERT_EQ(GetEEPROM_LOoffset(handle()), 1);
  // Bytes 24 FA FF FF make 0xFFFFFA24, which is -1500 as a signed 32-bit number.
  EXPECT_EQ(freqSamplingXiloffset, -1500);
  ASSERT_EQ(rx().trace().size(), 1u);
  EXPECT_EQ(rx().trace()[0].setup.wValue, 0x4024);
  EXPECT_EQ(rx().trace()[0].data, (std::vector<uint8_t>{0x24, 0xFA, 0xFF, 0xFF}));
}

TEST(Calibration, StoredLevelBytesDecodeExactly) {
  const auto &e = rx().receiver.eeprom;
  // The array starts at address 0x4000, so index 0x28 is address 0x4028. The bytes 00 00 A0 BF
  // make 0xBFA00000, the single -1.25.
  EXPECT_EQ(std::vector<uint8_t>(e.begin() + 0x28, e.begin() + 0x2C),
            (std::vector<uint8_t>{0x00, 0x00, 0xA0, 0xBF}));
  double level = 99.0;
  // The result is the number of bytes read, not a plain 1 for success.
  EXPECT_EQ(ReadEEPROMLevelOffset(handle(), &level, 0x4028, 4), 4);
  EXPECT_EQ(level, -1.25);
}

// An erased EEPROM is stored without complaint: NaN levels, offset -1 Hz.
TEST(Calibration, ErasedEepromGivesNaNLevelsAndOffsetMinusOne) {
  rx().receiver.eeprom.fill(0xFF);
  ReadEEPROMallOffsetLevels(handle(), 768000);
  ASSERT_EQ(GetEEPROM_LOoffset(handle()), 1);
  // All bits set is a NaN as a single and -1 as an integer. NaN differs from itself, so isnan is
  // needed here.
  EXPECT_TRUE(std::isnan(globalOffsetLevel_dB));
  EXPECT_TRUE(std::isnan(lp30MOffsetLevel_dB));
  EXPECT_TRUE(std::isnan(attenOffsetLevel_dB));
  EXPECT_EQ(freqSamplingXiloffset, -1);
}

// The two readers treat failure differently: a level is overwritten with 0.0, while the clock
// offset keeps its old value. The starting values 3.0 and 1234 make both visible.
TEST(Calibration, EveryReadFailingLeavesLevelsZeroAndOffsetAsItWas) {
  globalOffsetLevel_dB = lp30MOffsetLevel_dB = attenOffsetLevel_dB = 3.0;
  freqSamplingXiloffset = 1234;
  rx().on(kReqEepromRead, Reply::fail());
  ReadEEPROMallOffsetLevels(handle(), 768000);
  EXPECT_EQ(GetEEPROM_LOoffset(handle()), 0);
  EXPECT_EQ(globalOffsetLevel_dB, 0.0);
  EXPECT_EQ(lp30MOffsetLevel_dB, 0.0);
  EXPECT_EQ(attenOffsetLevel_dB, 0.0);
  // Still set with every EEPROM read failing, because it comes from the rate.
  EXPECT_EQ(refOffsetLevel_dB, static_cast<double>(6.2f));
  EXPECT_EQ(freqSamplingXil, 61440000u);
  EXPECT_EQ(freqSamplingXiloffset, 1234);
}

TEST(EepromRead, LengthZeroIsAFailureWithCountZero) {
  unsigned char dest[2] = {7, 7};
  uint8_t count = 9;
  // The count is reset from 9 to 0 although the call fails, and the destination is not touched.
  EXPECT_EQ(EEPROMread(handle(), dest, 0x4000, 0, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dest[0], 7);
}

TEST(EepromRead, ReplyLongerThan255BytesIsCountedModulo256) {
  std::vector<unsigned char> dest(300, 0);
  uint8_t count = 0;
  EXPECT_EQ(EEPROMread(handle(), dest.data(), 0x4000, 300, &count), 1);
  // The count has 8 bits, so 300 is reported as 44. All 300 bytes are copied all the same, as the
  // last one shows, so the count cannot serve as the length of a long read.
  EXPECT_EQ(count, 300 % 256);
  EXPECT_EQ(dest[0], rx().receiver.eeprom[0]);
  EXPECT_EQ(dest[299], 0xFF);  // past the programmed range the EEPROM reads erased
}

// The level is one single: never more than four bytes are decoded, and a
// shorter length leaves the missing high bytes 0.
TEST(LevelRead, LengthOtherThanFour) {
  double level = 0.0;
  // The result follows the bytes received, 8, although only the first four are decoded.
  EXPECT_EQ(ReadEEPROMLevelOffset(handle(), &level, 0x4028, 8), 8);
  EXPECT_EQ(level, -1.25);
  rx().on(kReqEepromRead, Reply::with({0x00, 0x80}));
  EXPECT_EQ(ReadEEPROMLevelOffset(handle(), &level, 0x4028, 2), 2);
  // The reply 00 80 fills the two low bytes, and the high ones are 0.
  uint32_t bits = 0x00008000;
  float expected;
  std::memcpy(&expected, &bits, 4);
  EXPECT_EQ(level, static_cast<double>(expected));
  // Length 0 still stores 0.0 over the level from the call before.
  EXPECT_EQ(ReadEEPROMLevelOffset(handle(), &level, 0x4028, 0), 0);
  EXPECT_EQ(level, 0.0);
}

}  // namespace
}  // namespace varnel::test
