// SPDX-License-Identifier: MIT
// Level compensation with calibration terms that the host wrote itself, whose
// double sums round: the pow argument ((G + R) + L) + A over 20 and the factor
// must have the same bits on every target, rounded to binary64 after every
// step in that order. The expected values were worked out once in binary64
// arithmetic on x86-64 and are kept here as data; a target that keeps excess
// precision (the x87 of i386), adds in another order or fuses steps gets
// other bits.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <ios>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace {
// The library takes pow from the process: this one notes the argument it got
// and answers with the C library's pow.
double g_pow_base = 0.0;
double g_pow_exponent = 0.0;
int g_pow_calls = 0;
}  // namespace

extern "C" double pow(double base, double exponent) {
  using Pow = double (*)(double, double);
  static const Pow next = reinterpret_cast<Pow>(dlsym(RTLD_NEXT, "pow"));
  g_pow_base = base;
  g_pow_exponent = exponent;
  ++g_pow_calls;
  return next(base, exponent);
}

namespace varnel::test {
namespace {

std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::string show(double d) {
  std::ostringstream os;
  os << std::hexfloat << d << " (0x" << std::hex << bits(d) << ")";
  return os.str();
}

// Doubles compared by their bits, shown as hex floats.
::testing::AssertionResult same_bits(const char *actual_expr, const char *expected_expr,
                                     double actual, double expected) {
  if (bits(actual) == bits(expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual_expr << " is " << show(actual) << ", expected "
                                       << expected_expr << " = " << show(expected);
}

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Terms {
  const char *name;
  double global, ref, low_pass, atten;  // G, R, L, A as the host stored them
  std::int32_t code;
  double exponent;  // (((G + R) + L) + A) / 20 as the code selects the terms
  double factor;    // 10 to that power
  friend void PrintTo(const Terms &t, std::ostream *os) { *os << t.name; }
};

// R is one of the compiled-in reference levels (the widened singles 5.4f,
// 6.2f, 5.3f) where a row names it. Extended precision gives the neighbouring
// double of the exponent in every row but the last.
// clang-format off
const Terms kTerms[] = {
    // 0.1 + 0.2 + 0.3 with the low-pass filter in.
    {"decimal_tenths", 0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333333p-2, 0.0, 0x81,
     0x1.eb851eb851ebap-6, 0x1.124f16d507359p+0},
    {"low_pass_ref_5_4", -0x1.9eb851eb851ecp-1, 0x1.59999ap+2, -0x1.c51eb851eb852p+0,
     0x1.407ae147ae148p+4, 0x81, 0x1.20c49c49ba5e2p-3, 0x1.6231683ec6115p+0},
    {"low_pass_ref_6_2", 0x1.5d70a3d70a3d7p+1, 0x1.8ccccc0000000p+2, -0x1.147ae147ae148p-1,
     0x1.2e147ae147ae1p+4, 0x81, 0x1.ad9167ced916ap-2, 0x1.504972cd8bb6dp+1},
    {"atten_ref_6_2", 0x1.47ae147ae147bp-7, 0x1.8ccccc0000000p+2, 0x1.ae147ae147ae1p+0,
     0x1.2d47ae147ae14p+4, 0x82, 0x1.40831245a1cabp+0, 0x1.1dd6878aa17dep+4},
    {"atten_ref_5_4", -0x1.6666666666666p+0, 0x1.59999ap+2, -0x1.6666666666666p-2,
     0x1.29eb851eb851fp+4, 0x82, 0x1.2189376041893p+0, 0x1.b0a9c91c9f55bp+3},
    // In these the other orders, (G + R) + (L + A) and G + (R + (L + A)),
    // give other bits as well.
    {"both_ref_5_3", 0x1.999999999999ap-2, 0x1.533334p+2, 0x1.cf5c28f5c28f6p+0,
     0x1.4c28f5c28f5c3p+4, 0x83, 0x1.69db22f9db22ep+0, 0x1.9e9753698d0bep+4},
    {"both_ref_6_2", 0x1.b333333333333p+0, 0x1.8ccccc0000000p+2, 0x1.970a3d70a3d71p+0,
     0x1.29eb851eb851fp+4, 0x83, 0x1.67ced8ed91688p+0, 0x1.9706221beaf93p+4},
    {"both_signed_terms", 0x1.199999999999ap+0, -0x1.3333333333333p-1, 0x1.0p+1,
     -0x1.b333333333333p+0, 0x83, 0x1.47ae147ae147bp-5, 0x1.18b2cb8936492p+0},
    // G + R lies just above half an ulp of 1: rounding first to 64 bits makes
    // it a tie, which then rounds down to 1 (storing each step is not enough).
    {"sum_just_above_a_tie", 1.0, 0x1.0000000000001p-53, 0.0, 0.0, 0x80,
     0x1.999999999999bp-5, 0x1.1f3c99f6bc437p+0},
    // A double sum overflows and stays infinite; extended range keeps it finite.
    {"sum_overflows", kMax, kMax, 0.0, 0.0, 0x80, kInf, kInf},
    {"overflow_stays_infinite", kMax, kMax, -kMax, -kMax, 0x83, kInf, kInf},
    // The quotient is subnormal: it must round once, at the subnormal's
    // precision (53-bit precision control alone rounds it twice).
    {"subnormal_quotient", 0x1.70bc380ca2511p-1020, 0.0, 0.0, 0.0, 0x80,
     0x0.49bf3e68ed437p-1022, 1.0},
};
// clang-format on

class HostTerms : public ::testing::TestWithParam<Terms> {
 protected:
  void SetUp() override {
    const Terms &t = GetParam();
    globalOffsetLevel_dB = t.global;
    refOffsetLevel_dB = t.ref;
    lp30MOffsetLevel_dB = t.low_pass;
    attenOffsetLevel_dB = t.atten;
  }
};

TEST_P(HostTerms, CompensateLevelRoundsEveryStepToDouble) {
  const Terms &t = GetParam();
  const double factor = CompensateLevel(t.code);
  ASSERT_EQ(g_pow_calls, 1);
  EXPECT_PRED_FORMAT2(same_bits, g_pow_base, 10.0);
  EXPECT_PRED_FORMAT2(same_bits, g_pow_exponent, t.exponent);
  EXPECT_PRED_FORMAT2(same_bits, factor, t.factor);
}

// The factor a host reads after switching with commands 6 (low-pass filter)
// and 7 (attenuator) from the base code 0x80.
TEST_P(HostTerms, SwitchingStoresTheSameFactor) {
  const Terms &t = GetParam();
  hwConfigurationCode = 0x80;
  unsigned char low_pass[4] = {static_cast<unsigned char>(t.code & 1)};
  unsigned char atten[4] = {static_cast<unsigned char>((t.code >> 1) & 1)};
  ASSERT_EQ(Cmd_ExtIO(handle(), 6, low_pass, 0), 1);
  ASSERT_EQ(Cmd_ExtIO(handle(), 7, atten, 0), 1);
  EXPECT_EQ(hwConfigurationCode, t.code);
  EXPECT_PRED_FORMAT2(same_bits, g_pow_exponent, t.exponent);
  EXPECT_PRED_FORMAT2(same_bits, offsetLevel, t.factor);
}

INSTANTIATE_TEST_SUITE_P(Rounding, HostTerms, ::testing::ValuesIn(kTerms),
                         [](const auto &info) { return std::string(info.param.name); });

// An EEPROM level widened from single to double keeps its value exactly:
// subnormal, extreme and signed values alike; a NaN comes out quiet with its
// sign and payload on every target (MIPS's own conversion would give its
// default NaN). Command 37 writes the level back as the single it widens from.
struct Stored {
  const char *name;
  std::uint32_t single;  // the four bytes at the level's address, read little-endian
  std::uint64_t widened;
  std::uint32_t written_back;  // command 37's four bytes, read little-endian
  friend void PrintTo(const Stored &s, std::ostream *os) { *os << s.name; }
};

const Stored kStored[] = {
    {"minus_1_25", 0xBFA00000, 0xBFF4000000000000, 0xBFA00000},
    {"smallest_subnormal", 0x00000001, 0x36A0000000000000, 0x00000001},
    {"largest_negative_subnormal", 0x807FFFFF, 0xB80FFFFFC0000000, 0x807FFFFF},
    {"largest_single", 0x7F7FFFFF, 0x47EFFFFFE0000000, 0x7F7FFFFF},
    {"minus_zero", 0x80000000, 0x8000000000000000, 0x80000000},
    {"minus_infinity", 0xFF800000, 0xFFF0000000000000, 0xFF800000},
    {"erased", 0xFFFFFFFF, 0xFFFFFFFFE0000000, 0xFFFFFFFF},
    {"signalling_nan", 0x7F800001, 0x7FF8000020000000, 0x7FC00001},
    {"quiet_nan_with_payload", 0x7FC12345, 0x7FF82468A0000000, 0x7FC12345},
};

class StoredLevel : public ::testing::TestWithParam<Stored> {};

TEST_P(StoredLevel, WidensExactly) {
  const std::uint32_t v = GetParam().single;
  rx().on(
      kReqEepromRead,
      sim::Reply::with({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}));
  double level = 0.0;
  ASSERT_EQ(ReadEEPROMLevelOffset(handle(), &level, 0x4028, 4), 4);
  EXPECT_EQ(bits(level), GetParam().widened) << show(level);
  unsigned char back[4] = {};
  ASSERT_EQ(Cmd_ExtIO(handle(), 37, back, 0), 1);
  EXPECT_EQ(std::uint32_t{back[0]} | std::uint32_t{back[1]} << 8 | std::uint32_t{back[2]} << 16 |
                std::uint32_t{back[3]} << 24,
            GetParam().written_back);
}

INSTANTIATE_TEST_SUITE_P(Decoding, StoredLevel, ::testing::ValuesIn(kStored),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
