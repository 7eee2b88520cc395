// SPDX-License-Identifier: MIT
// What the three EEPROM readers do in each failure situation, including a
// heap that has no scratch buffer to give (allocations.hpp).
#include <cmath>
#include <cstring>

#include "allocations.hpp"
#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

// Differs from 0.0, so a level that was left alone can be told from one that was set to zero.
constexpr double kUntouched = 42.0;
constexpr int32_t kOffsetBefore = 777;

struct Situation {
  const char *name;
  // Counts for fail_allocation, 0 meaning that none fails. With 2, ReadEEPROMLevelOffset gets its
  // own buffer and the read inside it does not: the level becomes 0.0, whereas with 1 it stays
  // untouched.
  int allocation_to_fail[3];  // for EEPROMread, ReadEEPROMLevelOffset, GetEEPROM_LOoffset
  Reply reply;
  bool message;
  // The count starts at 0x55 in the test, so a 0 here means it was written on failure too.
  int read_result, read_count;
  std::vector<uint8_t> destination;  // after EEPROMread of 4 bytes
  int level_result;
  double level;
  int offset_result;
  int32_t offset;
  friend void PrintTo(const Situation &s, std::ostream *os) { *os << s.name; }
};

// Copies the bits instead of converting the number, as the reader must: 0x0000FA24 becomes a tiny
// single, not 64036.0.
float single(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Has to stand before kSituations, which copies it while the file's objects are initialised in
// order of definition.
const std::vector<uint8_t> kUntouchedBytes = {0x11, 0x22, 0x33, 0x44};

// clang-format off
const Situation kSituations[] = {
    {"own_buffer_unobtainable", {1, 1, 1}, Reply::model(), false, 0, 0, kUntouchedBytes, 0,
     kUntouched, 0, kOffsetBefore},
    {"inner_buffer_unobtainable", {1, 2, 1}, Reply::model(), false, 0, 0, kUntouchedBytes, 0, 0.0,
     0, kOffsetBefore},
    {"transfer_fails", {0, 0, 0}, Reply::fail(), true, 0, 0, kUntouchedBytes, 0, 0.0, 0,
     kOffsetBefore},
    {"no_byte", {0, 0, 0}, Reply::empty(), false, 0, 0, kUntouchedBytes, 0, 0.0, 0, kOffsetBefore},
    // Bytes the receiver did not send read as 0, never as leftover heap.
    {"short_reply", {0, 0, 0}, Reply::with({0x24, 0xFA}), false, 1, 2, {0x24, 0xFA, 0x00, 0x00}, 2,
     static_cast<double>(single(0x0000FA24)), 1, 0x0000FA24},
};
// clang-format on

class ReaderFailure : public ::testing::TestWithParam<Situation> {
 protected:
  void SetUp() override {
    const Situation &s = GetParam();
    if (!kHeapReplaced &&
        (s.allocation_to_fail[0] || s.allocation_to_fail[1] || s.allocation_to_fail[2]))
      GTEST_SKIP() << "the sanitizer owns malloc";
    std::printf("%s", "");  // stdout's buffer is allocated before any allocation is failed
  }
};

TEST_P(ReaderFailure, EepromRead) {
  const Situation &s = GetParam();
  rx().on(kReqEepromRead, s.reply);
  std::vector<uint8_t> dest = kUntouchedBytes;
  uint8_t count = 0x55;
  Stdout out;
  // Armed directly before the call and disarmed directly after it. The counter runs on every
  // malloc in the process, so an assertion or string in between could use up the failure meant for
  // the library.
  fail_allocation(s.allocation_to_fail[0]);
  const int result = EEPROMread(handle(), dest.data(), 0x4024, 4, &count);
  fail_allocation(0);
  EXPECT_EQ(result, s.read_result);
  EXPECT_EQ(count, s.read_count);
  EXPECT_EQ(dest, s.destination);
  // The buffer is obtained before the request goes out, so without one nothing is sent.
  EXPECT_EQ(rx().trace().size(), s.allocation_to_fail[0] ? 0u : 1u);
  EXPECT_EQ(out.take(), s.message ? "USB control transfer failed towards the Varnel: " : "");
}

TEST_P(ReaderFailure, LevelRead) {
  const Situation &s = GetParam();
  rx().on(kReqEepromRead, s.reply);
  double level = kUntouched;
  fail_allocation(s.allocation_to_fail[1]);
  const int result = ReadEEPROMLevelOffset(handle(), &level, 0x4028, 4);
  fail_allocation(0);
  EXPECT_EQ(result, s.level_result);
  EXPECT_EQ(level, s.level);
  // Holds for the inner buffer as well: both allocations come before the transfer.
  EXPECT_EQ(rx().trace().size(), s.allocation_to_fail[1] ? 0u : 1u);
}

TEST_P(ReaderFailure, ClockOffset) {
  const Situation &s = GetParam();
  rx().on(kReqEepromRead, s.reply);
  freqSamplingXiloffset = kOffsetBefore;
  fail_allocation(s.allocation_to_fail[2]);
  const int result = GetEEPROM_LOoffset(handle());
  fail_allocation(0);
  EXPECT_EQ(result, s.offset_result);
  // On failure the global keeps its earlier value. The short reply 24 FA gives 0x0000FA24, which
  // is +64036: without the two high bytes the sign is lost, yet the result is 1.
  EXPECT_EQ(freqSamplingXiloffset, s.offset);
}

INSTANTIATE_TEST_SUITE_P(Situations, ReaderFailure, ::testing::ValuesIn(kSituations),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
