// SPDX-License-Identifier: MIT
// Front end: element switching, filter code, mask tables, the open-time
// default and the level compensation factor.
#include <cmath>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

void load_worked_calibration() {
  globalOffsetLevel_dB = -1.25;
  refOffsetLevel_dB = static_cast<double>(6.2f);
  lp30MOffsetLevel_dB = 0.5;
  attenOffsetLevel_dB = 20.5;
}

struct LevelCase {
  int32_t code;
  double sum_dB;  // ((G + R) + L) + A as the code selects them
  double factor;  // the worked value, to six decimals
  friend void PrintTo(const LevelCase &c, std::ostream *os) { *os << std::hex << c.code; }
};

class Compensation : public ::testing::TestWithParam<LevelCase> {};

TEST_P(Compensation, WorkedFactor) {
  const LevelCase &c = GetParam();
  load_worked_calibration();
  const double factor = CompensateLevel(c.code);
  EXPECT_EQ(factor, std::pow(10.0, c.sum_dB / 20.0));
  EXPECT_NEAR(factor, c.factor, 5e-7);
  EXPECT_TRUE(rx().trace().empty());
}

const double G = -1.25, R = static_cast<double>(6.2f), L = 0.5, A = 20.5;

INSTANTIATE_TEST_SUITE_P(
    Codes, Compensation,
    ::testing::Values(LevelCase{0x80, G + R, 1.768072}, LevelCase{0x81, G + R + L, 1.872837},
                      LevelCase{0x82, G + R + A, 18.728370},
                      LevelCase{0x83, G + R + L + A, 19.838096},
                      // Only the low 8 bits count.
                      LevelCase{0x180, G + R, 1.768072},
                      // Without the base bit (before OpenHW) bits 0 and 1 still select.
                      LevelCase{0x00, G + R, 1.768072}, LevelCase{0x03, G + R + L + A, 19.838096},
                      LevelCase{0x7E, G + R + A, 18.728370}),
    [](const auto &info) { return "code_" + std::to_string(info.param.code); });

TEST(Compensation, AllTermsZeroGiveExactlyOne) {
  for (int32_t code : {0x80, 0x81, 0x82, 0x83}) EXPECT_EQ(CompensateLevel(code), 1.0);
}

TEST(FrontEnd, HardwareManagePassesAnyItemAndStateAndWritesNoState) {
  hwConfigurationCode = 0x81;
  offsetLevel = 3.5;
  EXPECT_EQ(HardwareManage(handle(), 5, 2), 1);
  EXPECT_EQ(HardwareManage(handle(), 0x10003, 0x1FFFF), 1);  // low 16 bits of each
  // Element in wIndex, state in wValue.
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqFrontEnd, 2, 5, 1}, {kReqFrontEnd, 0xFFFF, 3, 1}}));
  EXPECT_EQ(hwConfigurationCode, 0x81);
  EXPECT_EQ(offsetLevel, 3.5);
  rx().on(kReqFrontEnd, Reply::empty());
  EXPECT_EQ(HardwareManage(handle(), 2, 1), 0);
}

TEST(FrontEnd, FilterCodeGoesOutWithSixteenBits) {
  EXPECT_EQ(SetExtIOfilters(handle(), 0x1FF), 1);
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqFilterCode, 0x01FF, 0, 1}}));
  EXPECT_EQ(filter_code, 0);  // not stored
  rx().on(kReqFilterCode, Reply::fail());
  EXPECT_EQ(SetExtIOfilters(handle(), 1), 0);
}

TEST(FrontEnd, InitExtIOFillsTheMasksEvenWhenTheReceiverIsSilent) {
  rx().on(kReqFilterCode, Reply::fail());
  EXPECT_EQ(InitExtIO(handle()), 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(index_code[i], 1 << i);
    EXPECT_EQ(index_code_n[i], static_cast<uint8_t>(~(1 << i)));
  }
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqFilterCode, 0, 0, 1}}));
  rx().clear_faults();
  EXPECT_EQ(InitExtIO(handle()), 1);
}

struct DefaultCase {
  const char *name;
  bool atten_ok, lowpass_ok;
  int result;
  bool fallback;  // code 0x80 and its factor written
  friend void PrintTo(const DefaultCase &c, std::ostream *os) { *os << c.name; }
};

class DefaultFrontEnd : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultFrontEnd, OrderFallbackAndResult) {
  const DefaultCase &c = GetParam();
  load_worked_calibration();
  hwConfigurationCode = 0x83;
  offsetLevel = 7.0;
  if (!c.atten_ok) rx().at(1, Reply::fail());
  if (!c.lowpass_ok) rx().at(2, Reply::empty());
  EXPECT_EQ(DefaultFrontEndConfiguration(handle()), c.result);
  // Attenuator out first; the low-pass request goes out whatever the first gave.
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqFrontEnd, 0, kElementAtten20dB, 1},
                                          {kReqFrontEnd, 0, kElementLowPass30M, 1}}));
  EXPECT_EQ(hwConfigurationCode, c.fallback ? 0x80 : 0x83);
  if (c.fallback)
    EXPECT_NEAR(offsetLevel, 1.768072, 5e-7);  // 10^((G + R) / 20) of the worked calibration
  else
    EXPECT_EQ(offsetLevel, 7.0);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DefaultFrontEnd,
                         ::testing::Values(DefaultCase{"both_ok", true, true, 1, false},
                                           DefaultCase{"atten_fails", false, true, 1, true},
                                           DefaultCase{"lowpass_fails", true, false, 0, true},
                                           DefaultCase{"both_fail", false, false, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
