// SPDX-License-Identifier: MIT
// An open receiver's calls, run under the launcher (varnel-sim -- this test):
// what the last request met, the capture, and a call made while another is
// under way on the same receiver (from its observer), which is refused.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "varnel_host.h"

namespace {

class Receiver : public ::testing::Test {
 protected:
  void SetUp() override {
    varnel_host_choice choice;
    varnel_host_choice_init(&choice);
    choice.serial = "VRN-SIM-0001";
    ASSERT_EQ(varnel_host_open_chosen(&choice, nullptr, &rx_), VARNEL_HOST_SUCCESS)
        << varnel_host_error_detail();
  }
  void TearDown() override { EXPECT_EQ(varnel_host_close(rx_), VARNEL_HOST_SUCCESS); }
  varnel_host_receiver *rx_ = nullptr;
};

TEST_F(Receiver, LastRequestHasItsStatusAndByteCount) {
  varnel_host_request last;
  EXPECT_EQ(varnel_host_last_request(rx_, &last), VARNEL_HOST_ERROR_NOT_FOUND);
  unsigned char bytes[4];
  std::uint8_t count = 0;
  int result = 0;
  ASSERT_EQ(varnel_host_eeprom_read(rx_, 0x4000, bytes, sizeof bytes, &count, &result), 0);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(varnel_host_last_request(rx_, &last), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(last.request_type & LIBUSB_ENDPOINT_IN, LIBUSB_ENDPOINT_IN);
  EXPECT_GT(last.length, 0);
  EXPECT_EQ(last.status, last.length);  // the reply came whole
  EXPECT_GE(last.number, 1u);
  EXPECT_EQ(varnel_host_failed_count(rx_), 0u);
  EXPECT_EQ(varnel_host_gone(rx_, nullptr), VARNEL_HOST_SUCCESS);
}

TEST_F(Receiver, CaptureHoldsTheRequests) {
  const std::string path =
      ::testing::TempDir() + "varnel-host-" + std::to_string(getpid()) + ".pcap";
  ASSERT_EQ(varnel_host_capture(rx_, path.c_str()), VARNEL_HOST_SUCCESS)
      << varnel_host_error_detail();
  float hw = 0, fw = 0;
  ASSERT_EQ(varnel_host_versions(rx_, &hw, &fw), VARNEL_HOST_SUCCESS);
  int write_errno = -1;
  EXPECT_EQ(varnel_host_capture_close(rx_, &write_errno), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(write_errno, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  unlink(path.c_str());
  // The file header (24 bytes) and more than one record.
  EXPECT_GT(st.st_size, 24 + 2 * 64);
  EXPECT_EQ(varnel_host_capture(rx_, "/nonexistent/dir/x.pcap"), VARNEL_HOST_ERROR_CAPTURE);
  EXPECT_STRNE(varnel_host_error_detail(), "");
}

struct Reentry {
  varnel_host_receiver *rx;
  int close = 1, call = 1;
  bool tried = false;
};

TEST_F(Receiver, ACallDuringACallIsRefused) {
  Reentry r{rx_};
  varnel_host_set_observer(
      rx_,
      [](void *user, varnel_host_event event, const varnel_host_request *, const unsigned char *) {
        auto *r = static_cast<Reentry *>(user);
        if (event != VARNEL_HOST_AFTER_REQUEST || r->tried) return;
        r->tried = true;
        r->close = varnel_host_close(r->rx);
        r->call = varnel_host_open_hw(r->rx, nullptr);
      },
      &r);
  float hw = 0, fw = 0;
  EXPECT_EQ(varnel_host_versions(rx_, &hw, &fw), VARNEL_HOST_SUCCESS);
  varnel_host_set_observer(rx_, nullptr, nullptr);
  EXPECT_TRUE(r.tried);
  EXPECT_EQ(r.close, VARNEL_HOST_ERROR_CALL_IN_PROGRESS);
  EXPECT_EQ(r.call, VARNEL_HOST_ERROR_CALL_IN_PROGRESS);
}

}  // namespace
