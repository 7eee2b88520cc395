// SPDX-License-Identifier: MIT
// The launcher's receiver counts its transfers without keeping them: a run of
// any length holds no trace, while the numbered faults and --summary's count
// stay exact.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdint>

#include "device.hpp"
#include "requests.hpp"

namespace varnel::sim {
namespace {

constexpr std::size_t kRun = 100000;  // beyond the 80,000 of a long session

TEST(LauncherTrace, CountedNotKeptFaultsStillOnTheirRequest) {
  Device device;
  device.keep_trace(false);
  device.at(50000, Reply::fail(LIBUSB_ERROR_PIPE));
  device.gone_from(kRun);
  const usb::Setup version{0xC0, kReqFirmwareVersion, 0, 0, 2};
  std::size_t stalled_at = 0, gone_at = 0;
  for (std::size_t n = 1; n <= kRun; ++n) {
    unsigned char data[2] = {};
    const int result = device.transfer(version, data, 0);
    if (result == LIBUSB_ERROR_PIPE) stalled_at = n;
    if (result == LIBUSB_ERROR_NO_DEVICE && gone_at == 0) gone_at = n;
    if (result >= 0) {
      ASSERT_EQ(result, 2) << n;
    }
  }
  EXPECT_EQ(stalled_at, 50000u);
  EXPECT_EQ(gone_at, kRun);
  EXPECT_EQ(device.transfers(), kRun);
  EXPECT_TRUE(device.trace().empty());
  EXPECT_TRUE(device.gone());
  device.clear_trace();
  EXPECT_EQ(device.transfers(), 0u);
}

// Tests and fronts that read the trace keep it, numbered the same way.
TEST(LauncherTrace, KeptByDefault) {
  Device device;
  const usb::Setup version{0xC0, kReqFirmwareVersion, 0, 0, 2};
  unsigned char data[2] = {};
  for (int i = 0; i < 3; ++i) device.transfer(version, data, 0);
  EXPECT_EQ(device.transfers(), 3u);
  EXPECT_EQ(device.trace().size(), 3u);
}

}  // namespace
}  // namespace varnel::sim
