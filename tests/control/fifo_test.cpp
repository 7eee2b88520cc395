// SPDX-License-Identifier: MIT
// Sample FIFO control: one request each, judged by the transport alone.
#include <libusb.h>

#include <string>
#include <tuple>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

struct FifoOperation {
  const char *name;
  int (*call)(libusb_device_handle *);
  std::uint8_t code;
  friend void PrintTo(const FifoOperation &o, std::ostream *os) { *os << o.name; }
};

struct Outcome {
  const char *name;
  Reply reply;
  int result;
  const char *message;
  friend void PrintTo(const Outcome &o, std::ostream *os) { *os << o.name; }
};

class Fifo : public ::testing::TestWithParam<std::tuple<FifoOperation, Outcome>> {};

TEST_P(Fifo, OneRequestAndTheTransportsResult) {
  const auto &[op, outcome] = GetParam();
  rx().on(op.code, outcome.reply);
  Stdout out;
  EXPECT_EQ(op.call(handle()), outcome.result);
  EXPECT_EQ(out.take(), outcome.message);
  ASSERT_EQ(rx().trace().size(), 1u);
  // The loader's FIFO restart sends the same frames: C0 code 0000 0000 0100.
  const auto f = rx().trace()[0];
  EXPECT_EQ(f.setup.bmRequestType, 0xC0);
  EXPECT_EQ(f.setup.bRequest, op.code);
  EXPECT_EQ(f.setup.wValue, 0);
  EXPECT_EQ(f.setup.wIndex, 0);
  EXPECT_EQ(f.setup.wLength, 1);
  EXPECT_EQ(f.timeout, 0u);
  EXPECT_TRUE(rx().snapshot().sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Fifo,
    ::testing::Combine(::testing::Values(FifoOperation{"start", StartFIFO, kReqFifoStart},
                                         FifoOperation{"stop", StopFIFO, kReqFifoStop},
                                         FifoOperation{"init", InitializeFIFO, kReqFifoInit}),
                       // Any reply byte counts, 0 included; only "no byte" and errors fail.
                       ::testing::Values(Outcome{"answered", Reply::model(), 1, ""},
                                         Outcome{"byte_00", Reply::with({0x00}), 1, ""},
                                         Outcome{"byte_FF", Reply::with({0xFF}), 1, ""},
                                         Outcome{"two_bytes", Reply::with({0x01, 0x02}), 1, ""},
                                         Outcome{"no_byte", Reply::empty(), 0, ""},
                                         Outcome{"stall", Reply::fail(), 0, kFailed},
                                         Outcome{"gone", Reply::fail(LIBUSB_ERROR_NO_DEVICE), 0,
                                                 kFailed})),
    [](const auto &info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The library keeps no FIFO state: every call goes to the receiver in the
// order the host makes it, also before OpenHW and repeated.
TEST(FifoOrder, EveryCallIsPassedThrough) {
  EXPECT_EQ(StartFIFO(handle()), 1);
  EXPECT_EQ(rx().receiver.fifo, sim::FifoState::Running);
  EXPECT_EQ(StartFIFO(handle()), 1);
  EXPECT_EQ(StopFIFO(handle()), 1);
  EXPECT_EQ(rx().receiver.fifo, sim::FifoState::Stopped);
  EXPECT_EQ(StopFIFO(handle()), 1);
  EXPECT_EQ(InitializeFIFO(handle()), 1);
  EXPECT_EQ(rx().receiver.fifo, sim::FifoState::Initialised);
  EXPECT_EQ(codes(), (std::vector<std::uint8_t>{kReqFifoStart, kReqFifoStart, kReqFifoStop,
                                                kReqFifoStop, kReqFifoInit}));
}

}  // namespace
}  // namespace varnel::test
