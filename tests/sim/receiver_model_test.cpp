// SPDX-License-Identifier: MIT
// The receiver model's own rules, which every test through the virtual
// receiver stands on: what it answers at the edges of the EEPROM map, of the
// ADC's register file and of an upload. Asked as a host asks, one control
// transfer at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "layout.hpp"
#include "receiver.hpp"
#include "requests.hpp"

namespace varnel::sim {
namespace {

constexpr std::uint8_t kVendorIn = 0xC0, kVendorOut = 0x40;

// One vendor IN request; the reply's bytes, or the libusb error alone.
struct Answer {
  int result;
  std::vector<std::uint8_t> bytes;
};
Answer ask(Receiver &rx, std::uint8_t request, std::uint16_t value, std::uint16_t index,
           std::uint16_t length) {
  std::vector<std::uint8_t> data(length, 0xA5);
  const int result = rx.control({kVendorIn, request, value, index, length}, data.data());
  if (result >= 0) data.resize(static_cast<std::size_t>(result));
  return {result, result >= 0 ? data : std::vector<std::uint8_t>{}};
}

// A read that runs past 0x404F gives the map's last bytes, then the erased
// EEPROM's 0xFF (not whatever follows the map in memory).
TEST(ReceiverModel, EepromReadAcrossTheEndOfTheMapReadsErasedBeyond) {
  Receiver rx;
  for (std::size_t i = 0; i < rx.eeprom.size(); ++i)
    rx.eeprom[i] = static_cast<std::uint8_t>(i);  // no 0xFF in the map
  const Answer a = ask(rx, kReqEepromRead, 0x4048, 0, 16);
  ASSERT_EQ(a.result, 16);
  const std::vector<std::uint8_t> expected{0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(a.bytes, expected);
  // Below the map too.
  EXPECT_EQ(ask(rx, kReqEepromRead, 0x3FFE, 0, 3).bytes,
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00}));
}

// The ADC drives its readout only while register 0x00 holds 1.
struct AdcCase {
  const char *name;
  std::uint8_t register0;  // written to register 0x00 before the read
  std::uint16_t read;      // the register read back
  std::uint8_t expected;
};
void PrintTo(const AdcCase &c, std::ostream *os) { *os << c.name; }

class AdcReadout : public ::testing::TestWithParam<AdcCase> {};

TEST_P(AdcReadout, OnlyWhileRegisterZeroIsOne) {
  const AdcCase &c = GetParam();
  Receiver rx;
  ASSERT_EQ(ask(rx, kReqAdcWrite, 0x5A, 0x42, 1).bytes, std::vector<std::uint8_t>{kAdcWriteAck});
  ASSERT_EQ(ask(rx, kReqAdcWrite, 0xC3, 0xFF, 1).bytes, std::vector<std::uint8_t>{kAdcWriteAck});
  ASSERT_EQ(ask(rx, kReqAdcWrite, c.register0, 0x00, 1).bytes,
            std::vector<std::uint8_t>{kAdcWriteAck});
  EXPECT_EQ(ask(rx, kReqAdcRead, 0, c.read, 1).bytes, std::vector<std::uint8_t>{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Registers, AdcReadout,
                         ::testing::Values(AdcCase{"disabled_gives_0", 0, 0x42, 0x00},
                                           AdcCase{"enabled_gives_the_register", 1, 0x42, 0x5A},
                                           AdcCase{"enabled_last_register", 1, 0xFF, 0xC3},
                                           AdcCase{"enabled_register_0_itself", 1, 0x00, 0x01},
                                           AdcCase{"other_than_1_is_not_enabled", 2, 0x42, 0x00},
                                           AdcCase{"enabled_no_such_register", 1, 0x100, 0x00}),
                         [](const auto &info) { return std::string(info.param.name); });

// A write to register 0xFF, the last, is acknowledged; 0x100 names no register.
TEST(ReceiverModel, AdcWriteAcknowledgedUpToRegister0xFF) {
  Receiver rx;
  EXPECT_EQ(ask(rx, kReqAdcWrite, 0x11, 0xFF, 1).bytes, std::vector<std::uint8_t>{kAdcWriteAck});
  EXPECT_EQ(rx.adc[0xFF], 0x11);
  EXPECT_EQ(ask(rx, kReqAdcWrite, 0x22, 0x100, 1).bytes, std::vector<std::uint8_t>{0x00});
  EXPECT_EQ(rx.adc[0x00], 0x00);  // 0x100 is not register 0 either
}

// An upload in 64-byte chunks as the loader sends it, ending in `closing`
// (nothing when empty), then the configuration status.
struct UploadCase {
  const char *name;
  std::vector<std::uint8_t> closing;
  std::uint8_t status;
};
void PrintTo(const UploadCase &c, std::ostream *os) { *os << c.name; }

class UploadEnding : public ::testing::TestWithParam<UploadCase> {};

// Sends the image in 64-byte chunks as the loader does, then `closing`.
void upload(Receiver &rx, const std::vector<std::uint8_t> &closing) {
  static const std::vector<std::uint8_t> image = image::make_stand_in(1536000);
  ASSERT_EQ(image.size(), kImageSize);
  ASSERT_EQ(ask(rx, kReqConfigBegin, 0, 0, 1).result, 1);
  std::vector<std::uint8_t> stream = image;
  stream.insert(stream.end(), closing.begin(), closing.end());
  for (std::size_t at = 0; at < stream.size(); at += 64) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(64, stream.size() - at));
    ASSERT_EQ(rx.control({kVendorOut, kReqConfigData, 0, 0, n}, stream.data() + at), n);
  }
}

TEST_P(UploadEnding, StatusOneOnlyAfterTheClosingByte) {
  const UploadCase &c = GetParam();
  Receiver rx;
  upload(rx, c.closing);
  EXPECT_EQ(ask(rx, kReqConfigStatus, 0, 0, 1).bytes, std::vector<std::uint8_t>{c.status});
  EXPECT_EQ(rx.configured, c.status != 0);
  // Only a configured FPGA asks for the FIFO restart (bit 0 of 0xF8).
  EXPECT_EQ(ask(rx, kReqFifoRestartQuery, 0, 0, 1).bytes,
            std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.status != 0)});
}

// Before any upload the FPGA is not configured and asks for no restart.
TEST(ReceiverModel, NoFifoRestartAskedBeforeAConfiguration) {
  Receiver rx;
  EXPECT_EQ(ask(rx, kReqFifoRestartQuery, 0, 0, 1).bytes, std::vector<std::uint8_t>{0x00});
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, UploadEnding,
    ::testing::Values(UploadCase{"closing_0xFF", {0xFF}, 1}, UploadCase{"closing_0xFE", {0xFE}, 0},
                      UploadCase{"closing_0x00", {0x00}, 0}, UploadCase{"no_closing_byte", {}, 0},
                      UploadCase{"a_byte_after_the_closing_one", {0xFF, 0xFF}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::sim
