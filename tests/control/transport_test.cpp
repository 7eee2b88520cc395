// SPDX-License-Identifier: MIT
// The transport: frame, result, reply count and its one failure message.
#include <libusb.h>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

// Drives RecvDatatoControlEndpoint against the simulated receiver. Each table row scripts one
// reply and states the result, the count and the printed text it must lead to; the parameterised
// tests run every row once with a count pointer and once with null. The plain tests below them
// check the buffer, the setup fields, the narrowing of wide values and the number of requests
// sent.
struct TransportCase {
  const char *name;
  Reply reply;
  int result;
  int count;  // -1: the count keeps its preset value
  const char *message;
  friend void PrintTo(const TransportCase &c, std::ostream *os) { *os << c.name; }
};

class TransportOutcome : public ::testing::TestWithParam<TransportCase> {};

TEST_P(TransportOutcome, ResultCountAndMessage) {
  const TransportCase &c = GetParam();
  rx().on(kReqEepromRead, c.reply);
  unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The preset differs from every count in the table, so a count left alone can be told from one
  // written as 0.
  uint8_t count = 0x77;
  Stdout out;
  EXPECT_EQ(RecvDatatoControlEndpoint(handle(), kReqEepromRead, 0x4000, 0, data, 8, &count),
            c.result);
  EXPECT_EQ(out.take(), c.message);
  // A negative count in the row means that the call must not write the count at all: on an empty
  // reply or a libusb error 0x77 has to survive.
  EXPECT_EQ(count, c.count < 0 ? 0x77 : c.count);
}

// A null reply count is allowed: every outcome gives the same result and
// message, and the request goes out as with a count.
TEST_P(TransportOutcome, NullCountGivesTheSameResultAndMessage) {
  const TransportCase &c = GetParam();
  rx().on(kReqEepromRead, c.reply);
  unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Stdout out;
  EXPECT_EQ(RecvDatatoControlEndpoint(handle(), kReqEepromRead, 0x4000, 0, data, 8, nullptr),
            c.result);
  EXPECT_EQ(out.take(), c.message);
  // An assertion, not an expectation, because the next line indexes the trace and must not run on
  // an empty one.
  ASSERT_EQ(rx().trace().size(), 1u);
  EXPECT_EQ(rx().trace()[0].setup.wLength, 8);
}

// A reply of no bytes fails silently, while a libusb error also prints the message. The last two
// rows exceed the 8-bit count: 256 is stored as 0 and 300 as 300 - 256 = 44, yet the result stays
// 1, so success can't be read from the stored count.
INSTANTIATE_TEST_SUITE_P(
    Replies, TransportOutcome,
    ::testing::Values(TransportCase{"full", Reply::model(), 1, 8, ""},
                      TransportCase{"short", Reply::cut(3), 1, 3, ""},
                      TransportCase{"empty", Reply::empty(), 0, -1, ""},
                      TransportCase{"stall", Reply::fail(LIBUSB_ERROR_PIPE), 0, -1, kFailed},
                      TransportCase{"gone", Reply::fail(LIBUSB_ERROR_NO_DEVICE), 0, -1, kFailed},
                      TransportCase{"io", Reply::fail(LIBUSB_ERROR_IO), 0, -1, kFailed},
                      TransportCase{"count_256", Reply::counted(256), 1, 0, ""},
                      TransportCase{"count_300", Reply::counted(300), 1, 44, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Transport, ShortReplyLeavesTheRestOfTheBuffer) {
  rx().on(kReqEepromRead, Reply::with({0xAA, 0xBB}));
  unsigned char data[4] = {1, 2, 3, 4};
  uint8_t count = 0;
  ASSERT_EQ(RecvDatatoControlEndpoint(handle(), kReqEepromRead, 0x4000, 0, data, 4, &count), 1);
  EXPECT_EQ(count, 2);
  // Bytes 2 and 3 keep their presets, so a caller must use the count to know which bytes are new.
  EXPECT_EQ(std::vector<int>(data, data + 4), (std::vector<int>{0xAA, 0xBB, 3, 4}));
}

TEST(Transport, FrameIsVendorInWithNoTimeoutAndTheCallersFields) {
  unsigned char data[2] = {};
  uint8_t count = 0;
  RecvDatatoControlEndpoint(handle(), kReqEepromRead, 0x404C, 0x1234, data, 2, &count);
  ASSERT_EQ(rx().trace().size(), 1u);
  const auto f = rx().trace()[0];
  EXPECT_EQ(f.setup.bmRequestType, 0xC0);
  EXPECT_EQ(f.setup.bRequest, 0xA2);
  EXPECT_EQ(f.setup.wValue, 0x404C);
  EXPECT_EQ(f.setup.wIndex, 0x1234);
  EXPECT_EQ(f.setup.wLength, 2);
  // To libusb a timeout of 0 means waiting without limit.
  EXPECT_EQ(f.timeout, 0u);
}

// A caller holding wider values passes their low bits; those go on the wire.
TEST(Transport, WideValuesGoOutAsTheirLowBits) {
  unsigned char data[1] = {};
  uint8_t count = 0;
  // Each value has bits above its field: 0x1F2 narrows to 0xF2, 0x12345 to 0x2345, 0xABCDE to
  // 0xBCDE and 0x10001 to 1, which also fits the one-byte buffer.
  const uint32_t request = 0x1F2, value = 0x12345, index = 0xABCDE, length = 0x10001;
  RecvDatatoControlEndpoint(handle(), static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                            static_cast<uint16_t>(index), data, static_cast<uint16_t>(length),
                            &count);
  ASSERT_EQ(rx().trace().size(), 1u);
  const auto s = rx().trace()[0].setup;
  EXPECT_EQ(s.bRequest, 0xF2);
  EXPECT_EQ(s.wValue, 0x2345);
  EXPECT_EQ(s.wIndex, 0xBCDE);
  EXPECT_EQ(s.wLength, 1);
}

TEST(Transport, NoRetryAfterAFailure) {
  // The fault is tied to the request code, not to a position, so a second attempt would fail as
  // well and show up as another trace entry and a repeated message.
  rx().on(kReqTune, Reply::fail());
  unsigned char data[1] = {};
  uint8_t count = 0;
  Stdout out;
  RecvDatatoControlEndpoint(handle(), kReqTune, 0, 0, data, 1, &count);
  EXPECT_EQ(rx().trace().size(), 1u);
  EXPECT_EQ(out.take(), kFailed);
}

}  // namespace
}  // namespace varnel::test
