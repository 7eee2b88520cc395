// SPDX-License-Identifier: MIT
// NCO tuning: the exact word, the sparse-word rule, the working objects and
// the two messages of SetHWLO.
#include <random>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

constexpr uint32_t kNominal = 61440000;

struct TuneCase {
  const char *name;
  int32_t frequency;
  int32_t offset;
  uint32_t reduced;  // f mod Fs
  uint8_t set_bits;  // of the word before the sparse rule
  uint16_t wValue;
  uint16_t wIndex;
  friend void PrintTo(const TuneCase &c, std::ostream *os) { *os << c.name; }
};

class TuneTable : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TuneTable, WordFrameAndWorkingObjects) {
  const TuneCase &c = GetParam();
  freqSamplingXil = kNominal;
  freqSamplingXiloffset = c.offset;
  int32_t frequency = c.frequency;
  Stdout out;
  ASSERT_EQ(SetHWLO(handle(), &frequency), 1);
  EXPECT_EQ(out.take(), "\nVarnel local oscillator set at: " + std::to_string(c.frequency));

  ASSERT_EQ(rx().trace().size(), 1u);
  const auto f = rx().trace()[0];
  EXPECT_EQ(f.setup.bmRequestType, 0xC0);
  EXPECT_EQ(f.setup.bRequest, 0xF2);
  EXPECT_EQ(f.setup.wValue, c.wValue);
  EXPECT_EQ(f.setup.wIndex, c.wIndex);
  EXPECT_EQ(f.setup.wLength, 1);
  EXPECT_EQ(f.timeout, 0u);

  const uint32_t fs = kNominal + static_cast<uint32_t>(c.offset);
  EXPECT_EQ(freqSamplingXilcorr, fs);
  EXPECT_EQ(uSampleFrequencyCorr, fs);
  EXPECT_EQ(tuningWord, c.reduced);
  EXPECT_EQ(cntTune, c.set_bits);
  EXPECT_EQ(twLS, c.wValue);
  EXPECT_EQ(twMS, c.wIndex);
  EXPECT_EQ(tuningWordHex, c.wIndex);  // the high half, not the word sent
  EXPECT_EQ(idxTune, 32);
  EXPECT_EQ(tuningWordTmp, 0u);
  EXPECT_EQ(frequency, c.frequency);  // read, never written
  EXPECT_EQ(rx().receiver.nco_word, static_cast<uint32_t>(c.wIndex) << 16 | c.wValue);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, TuneTable,
    ::testing::Values(TuneCase{"f_7050000", 7050000, 0, 7050000, 6, 0x0000, 0x1D60},
                      TuneCase{"f_100M_above_clock", 100000000, 0, 38560000, 14, 0xAAAA, 0xA0AA},
                      TuneCase{"f_1", 1, 0, 1, 3, 0x0045, 0x0000},
                      TuneCase{"f_0", 0, 0, 0, 0, 0x0060, 0x0000},
                      TuneCase{"f_clock", 61440000, 0, 0, 0, 0x0060, 0x0000},
                      TuneCase{"f_twice_clock", 122880000, 0, 0, 0, 0x0060, 0x0000},
                      TuneCase{"one_bit_31", 30720000, 0, 30720000, 1, 0x0060, 0x8000},
                      TuneCase{"one_bit_17", 1875, 0, 1875, 1, 0x0060, 0x0002},
                      TuneCase{"offset_minus_1500", 7050000, -1500, 7050000, 11, 0x2F00, 0x1D60},
                      TuneCase{"negative_frequency", -1, 0, 55607295, 17, 0x72B0, 0xE7B2},
                      // Double precision would round this word up to 0xAC1DB885.
                      TuneCase{"exact_offset_77", 41307915, 77, 41307915, 14, 0xB884, 0xAC1D}),
    [](const auto &info) { return std::string(info.param.name); });

// A single set bit at bit 5 or 6 becomes 0x60 too: the rule sets both bits.
TEST(Tuning, SparseRuleOnBitsFiveAndSix) {
  freqSamplingXilcorr = 1u << 31;  // word = 2 * f
  for (uint32_t f : {16u, 32u}) {
    ASSERT_EQ(TuningXil(handle(), f), 1);
    EXPECT_EQ(twLS, 0x0060);
    EXPECT_EQ(cntTune, 1);
  }
}

// The exact quotient floor(r * 2^32 / Fs) over many clocks and frequencies,
// against a reference with a 64-bit significand (long double).
TEST(Tuning, WordIsTheExactQuotient) {
  std::mt19937 random(20261218);
  for (int i = 0; i < 3000; ++i) {
    const uint32_t fs = random() | 1u;
    const uint32_t f = random();
    freqSamplingXilcorr = fs;
    ASSERT_EQ(TuningXil(handle(), f), 1);
    const uint32_t r = f % fs;
    const auto w = static_cast<uint32_t>(static_cast<long double>(r) * 4294967296.0L /
                                         static_cast<long double>(fs));
    const uint32_t sent = static_cast<uint32_t>(twMS) << 16 | twLS;
    const bool sparse = __builtin_popcount(w) < 2;
    ASSERT_EQ(sent, sparse ? (w | 0x60u) : w) << "f=" << f << " Fs=" << fs;
  }
}

struct FailedTuning {
  const char *name;
  Reply reply;
  const char *message;
  friend void PrintTo(const FailedTuning &c, std::ostream *os) { *os << c.name; }
};

class TuningFailure : public ::testing::TestWithParam<FailedTuning> {};

// The tuning error follows the transport's message where libusb reported an
// error; the objects hold the failed attempt.
TEST_P(TuningFailure, PrintsTheTuningErrorAndKeepsTheAttempt) {
  freqSamplingXil = kNominal;
  rx().on(kReqTune, GetParam().reply);
  int32_t frequency = 7050000;
  Stdout out;
  EXPECT_EQ(SetHWLO(handle(), &frequency), 0);
  EXPECT_EQ(out.take(), GetParam().message);
  EXPECT_EQ(twMS, 0x1D60);
  EXPECT_EQ(freqSamplingXilcorr, kNominal);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TuningFailure,
    ::testing::Values(FailedTuning{"stall", Reply::fail(),
                                   "USB control transfer failed towards the Varnel: "
                                   "\nVarnel tuning error!"},
                      FailedTuning{"no_byte", Reply::empty(), "\nVarnel tuning error!"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Tuning, AnyReplyByteCountsAsSuccess) {
  freqSamplingXil = kNominal;
  rx().on(kReqTune, Reply::with({0xFF}));
  int32_t frequency = 1;
  EXPECT_EQ(SetHWLO(handle(), &frequency), 1);
}

// A corrected clock of 0 has no tuning word: nothing is sent, result 0.
TEST(Tuning, ZeroClockSendsNothing) {
  int32_t frequency = 7050000;
  Stdout out;
  EXPECT_EQ(SetHWLO(handle(), &frequency), 0);  // before OpenHW: both summands 0
  EXPECT_EQ(out.take(), "\nVarnel tuning error!");
  EXPECT_EQ(TuningXil(handle(), 1000), 0);
  freqSamplingXil = kNominal;
  freqSamplingXiloffset = -61440000;  // an offset that cancels the clock
  EXPECT_EQ(SetHWLO(handle(), &frequency), 0);
  EXPECT_TRUE(rx().trace().empty());
}

TEST(Tuning, DirectTuningUsesTheClockOfTheLastSetHWLO) {
  freqSamplingXil = kNominal;
  freqSamplingXiloffset = -1500;
  int32_t frequency = 1;
  ASSERT_EQ(SetHWLO(handle(), &frequency), 1);
  freqSamplingXiloffset = 0;  // as a later OpenHW may read
  ASSERT_EQ(TuningXil(handle(), 7050000), 1);
  EXPECT_EQ(freqSamplingXilcorr, kNominal - 1500);
  EXPECT_EQ(twLS, 0x2F00);
  EXPECT_EQ(twMS, 0x1D60);
}

TEST(Tuning, ClockSumWrapsModulo2To32) {
  freqSamplingXil = 0xFFFFFFF0u;
  freqSamplingXiloffset = 0x20;
  int32_t frequency = 0;
  SetHWLO(handle(), &frequency);
  EXPECT_EQ(freqSamplingXilcorr, 0x10u);
}

}  // namespace
}  // namespace varnel::test
