// SPDX-License-Identifier: MIT
// The open sequence as the receiver sees it, the state it leaves behind and
// the two version readers with their single-precision rounding.
#include <libusb.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "adc_table.hpp"
#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

// The default model: hardware 1.5, firmware 1.05, levels -1.25 / 0.5 / 20.5 dB,
// clock offset -1500 Hz.
constexpr double kGlobal = -1.25, kLowPass = 0.5, kAtten = 20.5;
// OpenHW's stored level is compared with EXPECT_EQ, so this has to be the exact widened single. A
// plain double 6.2 differs in the eighth decimal and would fail.
constexpr double kRef768k = 6.199999809265137;  // 6.2 in single precision, widened
constexpr std::int32_t kOffset = -1500;

// The 24 requests of a complete open with every request answered.
std::vector<Req> open_requests() {
  // Each entry holds request code, wValue, wIndex and length. Counted from 1, as the fault helpers
  // count transfers, the versions are 1 and 2, the ADC writes 3 to 17, the filter code 18, the
  // four calibration reads 19 to 22, the attenuator 23 and the low-pass 24. A change to this order
  // also moves the transfer numbers used in the fault cases below.
  std::vector<Req> out{{kReqEepromRead, kEepromHwVersion, 0, 2}, {kReqFirmwareVersion, 0, 0, 2}};
  // An ADC write carries the register value in wValue and the register address in wIndex.
  for (const auto &e : kExpectedAdcTable) out.push_back({kReqAdcWrite, e.value, e.address, 1});
  out.push_back({kReqFilterCode, 0, 0, 1});
  out.push_back({kReqEepromRead, kEepromGlobalLevel, 0, 4});
  out.push_back({kReqEepromRead, kEepromLowPassLevel, 0, 4});
  out.push_back({kReqEepromRead, kEepromAttenLevel, 0, 4});
  out.push_back({kReqEepromRead, kEepromClockOffset, 0, 4});
  out.push_back({kReqFrontEnd, 0, kElementAtten20dB, 1});
  out.push_back({kReqFrontEnd, 0, kElementLowPass30M, 1});
  return out;
}
// Two version requests plus 15 ADC writes. It is both the trace length at the moment of the pause
// and the end of the ADC range that EveryRequestFailing erases.
constexpr std::size_t kRequestsBeforePause = 17;  // versions and the ADC table

// Decibels to an amplitude ratio, so 20 dB gives 10. The calibrated sum at 768000 is -1.25 + 6.2 =
// 4.95 dB, which gives about 1.768.
double factor(double sum_dB) { return std::pow(10.0, sum_dB / 20.0); }

// The second table holds the complement of the first. The cast is needed because ~ works on int:
// ~0x01 is -2, and only its low byte 0xFE matches the table entry.
void expect_masks_filled() {
  const std::uint8_t masks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(index_code[i], masks[i]) << "entry " << i;
    EXPECT_EQ(index_code_n[i], static_cast<std::uint8_t>(~masks[i])) << "entry " << i;
  }
}

// This holds for a failed open too: both arrays are filled in full even when the programming stops
// at its first write.
void expect_adc_table_filled() {
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(indexADS4142_45[i], kExpectedAdcTable[i].address) << "entry " << i;
    EXPECT_EQ(registerADS4142_45[i], kExpectedAdcTable[i].value) << "entry " << i;
  }
}

// Objects that OpenHW leaves alone: the tuning objects, filter_code,
// UsbStatus, the host's six-entry tables and the host-only group.
void expect_objects_open_leaves_alone() {
  // These are the values the objects have before anything is tuned or switched, so the helper fits
  // only a test that has done nothing but open. After a tuning or a filter command the affected
  // objects must be compared with saved values instead, as the second-open test does.
  EXPECT_EQ(UsbStatus, 0);
  EXPECT_EQ(freqSamplingXilcorr, 0u);
  EXPECT_EQ(uSampleFrequencyCorr, 0u);
  EXPECT_EQ(tuningWord, 0u);
  EXPECT_EQ(tuningWordHex, 0u);
  EXPECT_EQ(tuningWordTmp, 0u);
  EXPECT_EQ(cntTune, 0);
  EXPECT_EQ(idxTune, 0);
  EXPECT_EQ(twLS, 0);
  EXPECT_EQ(twMS, 0);
  EXPECT_EQ(filter_code, 0);
  // These two tables start with non-zero contents, so a check against zero would not show that
  // they were left alone.
  const std::uint8_t addr[6] = {0x25, 0x42, 0x3D, 0x3F, 0x40, 0x4A};
  const std::uint8_t value[6] = {0x00, 0x08, 0x20, 0x1F, 0xFC, 0x00};
  EXPECT_EQ(std::memcmp(RegAddrVect, addr, 6), 0);
  EXPECT_EQ(std::memcmp(RegValueVect, value, 6), 0);
  // The values are copied here, after the open has run. A failure in the loop below prints the
  // value but not which object it came from.
  const std::int32_t host_words[] = {enableLOoffset,
                                     RunUsbIoFlag,
                                     nEndpoint,
                                     nTimeout,
                                     max_packet_size,
                                     BytesRead,
                                     m_recv_samples_per_packet,
                                     m_nSamplesReceived,
                                     m_nOverflows,
                                     m_bRunning,
                                     m_nBufferSize,
                                     m_nBufferStart,
                                     m_nBufferItems,
                                     m_bBuffering,
                                     m_nReadLength,
                                     m_nBufferMultiplier,
                                     m_bUseBuffer,
                                     m_nReadPacketCount,
                                     m_nBufferOverflowCount,
                                     m_nBufferUnderrunCount,
                                     m_verbose};
  for (std::int32_t w : host_words) EXPECT_EQ(w, 0);
  EXPECT_EQ(NormFactor, 0.0f);
  EXPECT_EQ(m_fBufferLevel, 0.0f);
  EXPECT_EQ(hwStatusFlags, 0);
  EXPECT_EQ(m_pUSBBuffer, nullptr);
  EXPECT_EQ(devs, nullptr);
  EXPECT_EQ(dev_handle, nullptr);
  EXPECT_EQ(ctx, nullptr);
}

TEST(OpenSequence, RequestTraceMessagesAndStateAgainstACalibratedReceiver) {
  Stdout out;
  EXPECT_EQ(OpenHW(handle(), 768000), 1);

  EXPECT_EQ(requests(), open_requests());
  for (const auto &f : rx().trace()) {
    EXPECT_EQ(f.setup.bmRequestType, 0xC0);
    EXPECT_EQ(f.timeout, 0u);
  }
  // One pause of one second, after the ADC table and before the filter code.
  EXPECT_EQ(rx().snapshot().sleeps,
            (std::vector<std::pair<std::size_t, unsigned int>>{{kRequestsBeforePause, 1}}));
  // Firmware 1.05 prints as 1.0 because the nearest single is 1.04999995, just under the halfway
  // point, so one decimal rounds down.
  EXPECT_EQ(out.take(), "\nVarnel hardware version is: 1.5\nVarnel USB fw version is: 1.0");

  EXPECT_EQ(hwVersion, 1.5f);
  EXPECT_EQ(fwUSBversion, 1.0499999523162842f);
  EXPECT_EQ(IsOpenedHw, 1);
  expect_adc_table_filled();
  expect_masks_filled();
  EXPECT_EQ(globalOffsetLevel_dB, kGlobal);
  EXPECT_EQ(refOffsetLevel_dB, kRef768k);
  EXPECT_EQ(lp30MOffsetLevel_dB, kLowPass);
  EXPECT_EQ(attenOffsetLevel_dB, kAtten);
  EXPECT_EQ(freqSamplingXil, 61440000u);
  EXPECT_EQ(freqSamplingXiloffset, kOffset);
  EXPECT_EQ(hwConfigurationCode, 0x80);
  // The literal checks the factor independently of the helper. The next line is tighter but goes
  // through the same power formula, and it allows a few units in the last place.
  EXPECT_NEAR(offsetLevel, 1.768072, 5e-7);
  EXPECT_DOUBLE_EQ(offsetLevel, factor(kGlobal + kRef768k));
  EXPECT_EQ(swapIQchannels, 0);
  expect_objects_open_leaves_alone();

  // The receiver ends up with its front end out, filter code 0 and the ADC programmed.
  EXPECT_EQ(rx().receiver.elements, (std::map<std::uint16_t, std::uint16_t>{
                                        {kElementLowPass30M, 0}, {kElementAtten20dB, 0}}));
  EXPECT_EQ(rx().receiver.filter_code, 0);
  for (const auto &e : kExpectedAdcTable) EXPECT_EQ(rx().receiver.adc[e.address], e.value);
}

TEST(OpenSequence, EveryRequestFailing) {
  rx().gone_from(1);
  // Everything is seeded with values an open would not produce here, so the checks below can tell
  // an object that was reset from one that was never touched.
  freqSamplingXiloffset = 1234;
  globalOffsetLevel_dB = lp30MOffsetLevel_dB = attenOffsetLevel_dB = 3.0;
  hwVersion = fwUSBversion = 9.0f;
  swapIQchannels = 1;
  Stdout out;
  EXPECT_EQ(OpenHW(handle(), 768000), 0);

  // The ADC programming stops at its first write; every other step still sends.
  std::vector<Req> expected = open_requests();
  // Indices 3 to 16 are the 14 ADC writes after the first. Index 2, the write that fails, stays
  // in, which leaves 24 - 14 = 10 requests.
  expected.erase(expected.begin() + 3, expected.begin() + kRequestsBeforePause);
  EXPECT_EQ(requests(), expected);
  // The pause still happens after a failed ADC write, now with three transfers behind it instead
  // of 17.
  EXPECT_EQ(rx().snapshot().sleeps, (std::vector<std::pair<std::size_t, unsigned int>>{{3, 1}}));
  // One failure text for each of the 10 requests. A version's text comes before its own line
  // because the read precedes the print; the last eight belong to the ADC write, the filter code,
  // the four calibration reads and the two front-end requests.
  EXPECT_EQ(out.take(), std::string(kFailed) + "\nVarnel hardware version is: 0.0" + kFailed +
                            "\nVarnel USB fw version is: 0.0" + kFailed + kFailed + kFailed +
                            kFailed + kFailed + kFailed + kFailed + kFailed);

  EXPECT_EQ(hwVersion, 0.0f);
  EXPECT_EQ(fwUSBversion, 0.0f);
  // The flag is set although the call returned 0, so it records that an open was run and not how
  // it ended.
  EXPECT_EQ(IsOpenedHw, 1);
  expect_adc_table_filled();
  expect_masks_filled();
  // A failed level read overwrites the old 3.0 with 0.0, whereas a failed clock offset read keeps
  // the earlier 1234.
  EXPECT_EQ(globalOffsetLevel_dB, 0.0);
  EXPECT_EQ(refOffsetLevel_dB, kRef768k);
  EXPECT_EQ(lp30MOffsetLevel_dB, 0.0);
  EXPECT_EQ(attenOffsetLevel_dB, 0.0);
  EXPECT_EQ(freqSamplingXil, 61440000u);
  EXPECT_EQ(freqSamplingXiloffset, 1234);
  EXPECT_EQ(hwConfigurationCode, 0x80);
  // With the three stored levels at 0 only the reference level is left in the sum: 10^(6.2 / 20)
  // is about 2.0417.
  EXPECT_DOUBLE_EQ(offsetLevel, factor(kRef768k));
  EXPECT_EQ(swapIQchannels, 0);
  expect_objects_open_leaves_alone();
}

// Only the low-pass request, the last of the sequence, decides the result.
struct ResultCase {
  const char *name;
  std::size_t failing;  // transfer number of the failing request, 0 for none
  int result;
  friend void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }
};

class OpenResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(OpenResult, IsTheLowPassRequest) {
  // Transfer numbers start at 1, which leaves 0 free to mean that no fault is planted.
  if (GetParam().failing) rx().at(GetParam().failing, Reply::empty());
  Stdout out;
  EXPECT_EQ(OpenHW(handle(), 768000), GetParam().result);
  // One failure does not shorten the sequence in these cases. A failing ADC write would, since the
  // programming stops there, so a case for transfers 3 to 17 would need another count.
  EXPECT_EQ(rx().trace().size(), 24u);
  EXPECT_EQ(hwConfigurationCode, 0x80);
  // The same code and factor are expected whichever step failed, so they cannot show that the
  // attenuator or low-pass request went wrong. The factor also relies on the global level read,
  // transfer 19, being answered in every case.
  EXPECT_DOUBLE_EQ(offsetLevel, factor(kGlobal + kRef768k));
  EXPECT_EQ(IsOpenedHw, 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenResult,
                         ::testing::Values(ResultCase{"all_answered", 0, 1},
                                           ResultCase{"hardware_version_fails", 1, 1},
                                           ResultCase{"filter_code_fails", 18, 1},
                                           ResultCase{"clock_offset_fails", 22, 1},
                                           ResultCase{"attenuator_fails", 23, 1},
                                           ResultCase{"low_pass_fails", 24, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// The rate only selects the reference level (and, for 1,536,000, a message).
struct RateCase {
  const char *name;
  std::int32_t rate;
  double ref_dB;
  const char *message;
  friend void PrintTo(const RateCase &c, std::ostream *os) { *os << c.name; }
};

class OpenRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(OpenRate, ReferenceLevelFactorAndMessages) {
  const RateCase &c = GetParam();
  Stdout out;
  OpenHW(handle(), c.rate);
  EXPECT_EQ(out.take(), std::string("\nVarnel hardware version is: 1.5"
                                    "\nVarnel USB fw version is: 1.0") +
                            c.message);
  EXPECT_EQ(refOffsetLevel_dB, c.ref_dB);
  EXPECT_DOUBLE_EQ(offsetLevel, factor(kGlobal + c.ref_dB));
}

// The rate is matched exactly: 768001 gets no reference level, just like 0, rather than that of
// its neighbour. The factor then comes from the global level alone, 10^(-1.25 / 20), about 0.866.
INSTANTIATE_TEST_SUITE_P(Rates, OpenRate,
                         ::testing::Values(RateCase{"r384000", 384000, 5.400000095367432, ""},
                                           RateCase{"r768000", 768000, kRef768k, ""},
                                           RateCase{"r1536000", 1536000, 5.300000190734863,
                                                    "\nDEBUG: Selected 1536000Hz Ref Level dB."},
                                           RateCase{"r0", 0, 0.0, ""},
                                           RateCase{"r768001", 768001, 0.0, ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(OpenSequence, FactorWithGlobalLevelZeroAt768000) {
  Stdout out;
  sim::Calibration c;
  c.global_level_dB = 0.0f;
  // The image has to be replaced before the open, which reads the levels from it. With the global
  // level at 0 the sum is the 6.2 dB reference alone.
  rx().receiver.eeprom = sim::make_eeprom(c);
  OpenHW(handle(), 768000);
  EXPECT_DOUBLE_EQ(offsetLevel, 2.0417378998346742);
}

// A second open after the host switched the attenuator in (and the swap
// option on, a filter code and a tuning) brings the front end back to its
// default and leaves what only the dispatcher and the tuning write.
TEST(OpenSequence, SecondOpenAfterTheAttenuatorWasSwitchedIn) {
  Stdout out;
  ASSERT_EQ(OpenHW(handle(), 768000), 1);
  std::int32_t att = 0, swap = 0;
  // Both setters take the host's flag by pointer and turn the 0 into 1, which is what the last two
  // checks of this test rely on.
  set_en_ext_io_ATT20(handle(), &att);
  set_en_ext_io_SWAPIQ(handle(), &swap);
  unsigned char code[1] = {0x05};
  // The dispatcher stores the code in filter_code as well as sending it; SetExtIOfilters called
  // directly does not store it.
  ASSERT_EQ(Cmd_ExtIO(handle(), 48, code, 0), 1);
  std::int32_t frequency = 7050000;
  ASSERT_EQ(SetHWLO(handle(), &frequency), 1);
  // Base bit 0x80 plus bit 1 for the attenuator. These are assertions because the second open
  // would prove nothing if the front end were already at its default.
  ASSERT_EQ(hwConfigurationCode, 0x82);
  ASSERT_EQ(rx().receiver.elements[kElementAtten20dB], 1);
  const std::uint32_t corrected = freqSamplingXilcorr;
  const std::uint16_t low = twLS, high = twMS;
  // Drops the text printed so far, so the later take returns only what the second open prints. The
  // trace is not cleared, hence the saved length that requests(before) starts from.
  out.take();
  const std::size_t before = rx().trace().size();

  EXPECT_EQ(OpenHW(handle(), 768000), 1);
  EXPECT_EQ(requests(before), open_requests());
  EXPECT_EQ(out.take(), "\nVarnel hardware version is: 1.5\nVarnel USB fw version is: 1.0");
  EXPECT_EQ(hwConfigurationCode, 0x80);
  EXPECT_DOUBLE_EQ(offsetLevel, factor(kGlobal + kRef768k));
  EXPECT_EQ(swapIQchannels, 0);
  EXPECT_EQ(rx().receiver.elements[kElementAtten20dB], 0);
  // The second open sends filter code 0 to the receiver but leaves this variable alone, so the two
  // differ afterwards.
  EXPECT_EQ(filter_code, 5);
  EXPECT_EQ(freqSamplingXilcorr, corrected);
  EXPECT_EQ(twLS, low);
  EXPECT_EQ(twMS, high);
  EXPECT_EQ(IsOpenedHw, 1);
  // The host's flags are not the library's business: they keep their values.
  EXPECT_EQ(att, 1);
  EXPECT_EQ(swap, 1);
}

// The version readers: exact single-precision results, and what OpenHW
// stores and prints for them.
struct VersionCase {
  const char *name;
  bool firmware;  // USBfwVersion, else VRNhwVersion
  std::vector<std::uint8_t> bytes;
  Reply reply;        // how the one request is answered
  float value;        // exact result
  const char *shown;  // the one decimal OpenHW prints
  friend void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }
};

class VersionReadout : public ::testing::TestWithParam<VersionCase> {
 protected:
  // Puts the two version bytes where the simulated receiver will read them: its own fields for the
  // firmware, the EEPROM image for the hardware. EEPROM addresses do not start at 0, so the base
  // is subtracted to index the image.
  void SetUp() override {
    const VersionCase &c = GetParam();
    if (c.firmware) {
      rx().receiver.fw_major = c.bytes[0];
      rx().receiver.fw_minor = c.bytes[1];
    } else {
      rx().receiver.eeprom[kEepromHwVersion - sim::kEepromBase] = c.bytes[0];
      rx().receiver.eeprom[kEepromHwVersion - sim::kEepromBase + 1] = c.bytes[1];
    }
  }
  std::uint8_t code() const { return GetParam().firmware ? kReqFirmwareVersion : kReqEepromRead; }
};

TEST_P(VersionReadout, ReaderGivesTheExactSingle) {
  const VersionCase &c = GetParam();
  rx().on(code(), c.reply);
  Stdout out;
  const float got = c.firmware ? USBfwVersion(handle()) : VRNhwVersion(handle());
  EXPECT_EQ(got, c.value) << std::hexfloat << got << " vs " << c.value;
  EXPECT_EQ(rx().trace().size(), 1u);
}

TEST_P(VersionReadout, OpenHWStoresAndPrintsIt) {
  const VersionCase &c = GetParam();
  // The fault is tied to a transfer number here, not to a request code. The hardware version
  // shares its code with the calibration reads, so a fault by code would spoil the levels too.
  rx().at(c.firmware ? 2 : 1, c.reply);
  Stdout out;
  OpenHW(handle(), 768000);
  // Only a transfer error prints a message. A short, empty or miscounted reply gives 0.0 or a
  // partial version silently.
  const std::string failed = c.reply.kind == Reply::Kind::Error ? kFailed : "";
  std::string hw = "\nVarnel hardware version is: 1.5";
  std::string fw = "\nVarnel USB fw version is: 1.0";
  if (c.firmware) {
    EXPECT_EQ(fwUSBversion, c.value);
    fw = failed + "\nVarnel USB fw version is: " + c.shown;
  } else {
    EXPECT_EQ(hwVersion, c.value);
    hw = failed + "\nVarnel hardware version is: " + c.shown;
  }
  EXPECT_EQ(out.take(), hw + fw);
}

// Hardware bytes are signed and the minor counts tenths: FF FF is -1 - 0.1 = -1.1. Firmware bytes
// are unsigned and the minor counts hundredths: FF FF is 255 + 2.55 = 257.55. The hardware reader
// wants exactly two bytes, so one or three give 0, while the firmware reader accepts a single
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionReadout,
    ::testing::Values(
        VersionCase{"hw_1_5", false, {0x01, 0x05}, Reply::model(), 1.5f, "1.5"},
        // The single nearest 0.1 makes this one step above the single nearest 0.9.
        VersionCase{"hw_0_9", false, {0x00, 0x09}, Reply::model(), 0.9000000357627869f, "0.9"},
        VersionCase{"hw_erased", false, {0xFF, 0xFF}, Reply::model(), -1.100000023841858f, "-1.1"},
        VersionCase{"hw_one_byte", false, {0x01, 0x05}, Reply::cut(1), 0.0f, "0.0"},
        VersionCase{"hw_three_bytes_counted", false, {0x01, 0x05}, Reply::counted(3), 0.0f, "0.0"},
        VersionCase{"hw_stall", false, {0x01, 0x05}, Reply::fail(), 0.0f, "0.0"},
        VersionCase{"fw_1_05", true, {0x01, 0x05}, Reply::model(), 1.0499999523162842f, "1.0"},
        // Rounding the product to single first would give 1.1800000667572021.
        VersionCase{"fw_1_18", true, {0x01, 0x12}, Reply::model(), 1.1799999475479126f, "1.2"},
        VersionCase{"fw_255_255", true, {0xFF, 0xFF}, Reply::model(), 257.54998779296875f, "257.5"},
        // A one-byte reply counts; the minor number reads as 0.
        VersionCase{"fw_one_byte", true, {0x02, 0x63}, Reply::cut(1), 2.0f, "2.0"},
        VersionCase{"fw_no_byte", true, {0x01, 0x05}, Reply::empty(), 0.0f, "0.0"},
        VersionCase{"fw_stall", true, {0x01, 0x05}, Reply::fail(), 0.0f, "0.0"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
