// SPDX-License-Identifier: MIT
// An open receiver's calls, run under the launcher (varnel-sim -- this test):
// what the last request met, the capture, and a call made while another is
// under way on the same receiver (from its observer), which is refused.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The receiver held (by this open, as by another program): a second open
// is refused as busy, which a caller tells apart from a failing bus.
TEST_F(Receiver, ASecondOpenWhileHeldIsBusy) {
  varnel_host_choice choice;
  varnel_host_choice_init(&choice);
  choice.serial = "VRN-SIM-0001";
  varnel_host_receiver *second = nullptr;
  const int error = varnel_host_open_chosen(&choice, nullptr, &second);
  EXPECT_STREQ(varnel_host_error_name(error), "VARNEL_HOST_ERROR_BUSY");
  EXPECT_EQ(varnel_host_error_usb_status(), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(second, nullptr);
  if (second) varnel_host_close(second);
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

// A length the library takes beyond a byte's reach: the bytes all come (the
// receiver pads past its EEPROM with 0xFF), the byte-wide count wraps, the
// last request has the whole count.
TEST_F(Receiver, EepromReadTakesTheLibrarysWholeLength) {
  unsigned char bytes[300];
  std::memset(bytes, 0, sizeof bytes);
  std::uint8_t count = 0;
  int result = 0;
  ASSERT_EQ(varnel_host_eeprom_read(rx_, 0x4000, bytes, sizeof bytes, &count, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(count, sizeof bytes % 256);
  varnel_host_request last;
  ASSERT_EQ(varnel_host_last_request(rx_, &last), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(last.length, sizeof bytes);
  EXPECT_EQ(last.status, static_cast<int>(sizeof bytes));
  EXPECT_EQ(bytes[0], 0x56);  // the block's first byte
  EXPECT_EQ(bytes[sizeof bytes - 1], 0xFF);
}

// A clock the EEPROM's offset cancels: SetHWLO tunes against the sum and
// refuses before sending; that is "not opened", as a clock of 0 is.
TEST_F(Receiver, TuneWithAClockItsOffsetCancelsIsNotOpened) {
  auto *clock = static_cast<std::uint32_t *>(
      const_cast<void *>(varnel_host_state_object(rx_, "freqSamplingXil")));
  auto *offset = static_cast<std::int32_t *>(
      const_cast<void *>(varnel_host_state_object(rx_, "freqSamplingXiloffset")));
  ASSERT_TRUE(clock && offset);
  const std::uint32_t clock_was = *clock;
  const std::int32_t offset_was = *offset;
  *clock = 61440000;  // known: no EEPROM read first
  *offset = -61440000;
  int result = -1;
  EXPECT_EQ(varnel_host_tune(rx_, 7050000, &result), VARNEL_HOST_ERROR_NOT_OPENED);
  EXPECT_EQ(result, 0);
  varnel_host_request last;
  EXPECT_EQ(varnel_host_last_request(rx_, &last), VARNEL_HOST_ERROR_NOT_FOUND);  // none sent
  // With a clock left over the same call tunes.
  *offset = 0;
  EXPECT_EQ(varnel_host_tune(rx_, 7050000, &result), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(result, 1);
  *clock = clock_was;
  *offset = offset_was;
}

// A handle the test opened itself: adopted with nothing sent or claimed,
// driven, and left open and claimed as the test left it; a device of other
// IDs is refused.
TEST(Adopted, AHandleOpenedByTheHostIsDrivenAndLeftOpen) {
  libusb_context *usb = nullptr;
  ASSERT_EQ(libusb_init(&usb), 0);
  std::uint16_t vid = 0, pid = 0;
  varnel_host_default_ids(&vid, &pid);
  libusb_device_handle *h = libusb_open_device_with_vid_pid(usb, vid, pid);
  ASSERT_NE(h, nullptr);

  varnel_host_choice other;
  varnel_host_choice_init(&other);
  other.vid = 0x1d6b;
  other.pid = 0x0002;
  varnel_host_receiver *rx = nullptr;
  EXPECT_EQ(varnel_host_adopt(h, &other, nullptr, &rx), VARNEL_HOST_ERROR_NOT_A_RECEIVER);
  EXPECT_EQ(rx, nullptr);
  EXPECT_NE(std::string(varnel_host_error_detail()).find("not on a receiver 1d6b:0002"),
            std::string::npos)
      << varnel_host_error_detail();

  ASSERT_EQ(varnel_host_adopt(h, nullptr, nullptr, &rx), VARNEL_HOST_SUCCESS)
      << varnel_host_error_detail();
  EXPECT_EQ(varnel_host_libusb_handle(rx), h);
  const varnel_host_device *d = varnel_host_receiver_device(rx);
  EXPECT_EQ(d->bus, libusb_get_bus_number(libusb_get_device(h)));
  EXPECT_EQ(d->address, libusb_get_device_address(libusb_get_device(h)));
  EXPECT_EQ(d->vid, vid);
  EXPECT_STREQ(d->serial, "VRN-SIM-0001");  // the kernel's copy: nothing asked of the device
  varnel_host_request last;
  EXPECT_EQ(varnel_host_last_request(rx, &last), VARNEL_HOST_ERROR_NOT_FOUND);
  // Nothing claimed: the interface is the host's to claim.
  EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_ERROR_NOT_FOUND);
  ASSERT_EQ(libusb_claim_interface(h, 0), 0);

  int result = 0;
  EXPECT_EQ(varnel_host_open_hw(rx, &result), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(varnel_host_last_request(rx, &last), VARNEL_HOST_SUCCESS);
  EXPECT_EQ(last.number, 24u);  // OpenHW's requests, on the host's handle
  EXPECT_EQ(varnel_host_close(rx), VARNEL_HOST_SUCCESS);

  // Still open, still claimed: the host's own requests go through.
  unsigned char serial[64] = {};
  libusb_device_descriptor dd;
  ASSERT_EQ(libusb_get_device_descriptor(libusb_get_device(h), &dd), 0);
  EXPECT_GT(libusb_get_string_descriptor_ascii(h, dd.iSerialNumber, serial, sizeof serial), 0);
  EXPECT_STREQ(reinterpret_cast<char *>(serial), "VRN-SIM-0001");
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  libusb_close(h);
  libusb_exit(usb);
}

// The state document writes a single-precision value as the shortest
// decimal that reads back as it (the firmware's 1.05, not 1.0499999523162842).
TEST_F(Receiver, StateDocumentShowsFloatsShortest) {
  int result = 0;
  ASSERT_EQ(varnel_host_open_hw(rx_, &result), VARNEL_HOST_SUCCESS) << varnel_host_error_detail();
  char *document = nullptr;
  ASSERT_EQ(varnel_host_state_json(rx_, &document), VARNEL_HOST_SUCCESS);
  const std::string text = document;
  varnel_host_free(document);
  EXPECT_NE(text.find("\"fwUSBversion\": 1.05,"), std::string::npos) << text;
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

// The folder a program gives wins over VARNEL_LIBDIR in its environment (a
// user's shell setting must not undo what the program names).
TEST(Libraries, TheFolderGivenWinsOverTheEnvironment) {
  const char *was = std::getenv("VARNEL_LIBDIR");
  const std::string saved = was ? was : "";
  setenv("VARNEL_LIBDIR", "/nonexistent/varnel-libdir", 1);
  varnel_host_choice choice;
  varnel_host_choice_init(&choice);
  choice.serial = "VRN-SIM-0001";
  varnel_host_settings settings;
  varnel_host_settings_init(&settings);
  settings.libdir = VARNEL_CONTROL_DIR;
  varnel_host_receiver *rx = nullptr;
  const int error = varnel_host_open_chosen(&choice, &settings, &rx);
  const std::string detail = varnel_host_error_detail();
  if (was)
    setenv("VARNEL_LIBDIR", saved.c_str(), 1);
  else
    unsetenv("VARNEL_LIBDIR");
  EXPECT_STREQ(varnel_host_error_name(error), "VARNEL_HOST_SUCCESS") << detail;
  if (rx) {
    EXPECT_EQ(varnel_host_close(rx), VARNEL_HOST_SUCCESS);
  }
}

}  // namespace
