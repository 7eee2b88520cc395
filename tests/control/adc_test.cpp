// SPDX-License-Identifier: MIT
// ADC register access: the table programmed at open, the two single requests
// and the table-checked write and three-request read.
#include <libusb.h>

#include <cstring>
#include <string>
#include <vector>

#include "adc_table.hpp"
#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

// Checks both exported columns against the expected table, all 15 entries. It is used after failed
// runs as well as good ones, because filling the columns does not depend on the receiver
// acknowledging the writes.
void expect_table_filled() {
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(indexADS4142_45[i], kExpectedAdcTable[i].address) << "entry " << i;
    EXPECT_EQ(registerADS4142_45[i], kExpectedAdcTable[i].value) << "entry " << i;
  }
}

// 0x77 occurs nowhere in the value column, so a register that was skipped cannot pass for one that
// was written.
TEST(ConfigureAdc, WritesTheFifteenRegistersInTableOrder) {
  // Registers start away from their table values so every write shows.
  rx().receiver.adc.fill(0x77);
  EXPECT_EQ(ConfigureADS4142_45(handle()), 1);
  EXPECT_EQ(requests(), table_writes(15));
  // Even the writes are device-to-host vendor requests (0xC0 = 0x80 | 0x40): the value travels in
  // the setup packet, and the single data byte that comes back is the acknowledgement.
  for (const auto &f : rx().trace()) {
    EXPECT_EQ(f.setup.bmRequestType, 0xC0);
    EXPECT_EQ(f.setup.wLength, 1);
  }
  expect_table_filled();
  // The request list shows what was sent; this shows that each value also landed in the register
  // it was meant for.
  for (const auto &e : kExpectedAdcTable) EXPECT_EQ(rx().receiver.adc[e.address], e.value);
}

// The sixth write (register 0x3D) fails in several ways; the sequence ends
// there, the table is filled anyway and the later registers stay untouched.
struct SixthWriteCase {
  // Becomes the suffix of the test name, so it has to be unique and made of letters, digits and
  // underscores only.
  const char *name;
  // Given to transfer 6 alone; the five before it get the model's normal answer.
  Reply reply;
  // The exact standard output. It is empty where the transfer itself completes, since a wrong or
  // absent acknowledgement is reported only through the result.
  const char *message;
  // GoogleTest finds this friend through the argument's type and prints the case name instead of a
  // dump of the object's bytes.
  friend void PrintTo(const SixthWriteCase &c, std::ostream *os) { *os << c.name; }
};

class ConfigureAdcSixthWrite : public ::testing::TestWithParam<SixthWriteCase> {};

// The columns must be complete although the requests stop at the sixth, so filling the table and
// sending it cannot be one loop that ends at the first failure.
TEST_P(ConfigureAdcSixthWrite, StopsAfterSixRequests) {
  rx().receiver.adc.fill(0x77);
  // Transfers count from 1, so number 6 carries entry 5, {0x3D, 0x20}.
  rx().at(6, GetParam().reply);
  Stdout out;
  EXPECT_EQ(ConfigureADS4142_45(handle()), 0);
  EXPECT_EQ(out.take(), GetParam().message);
  // The refused request was still sent and belongs to the trace: six writes, not five.
  EXPECT_EQ(requests(), table_writes(6));
  expect_table_filled();
  // Starts at entry 6 (0x3F). Entry 5 is left out because its request did go out; only the
  // registers after it must still hold 0x77.
  for (int i = 6; i < 15; ++i) EXPECT_EQ(rx().receiver.adc[kExpectedAdcTable[i].address], 0x77);
}

// Three replies complete the transfer without 0xEA in byte 0 and one fails the transfer. All four
// end the sequence alike, but only the last prints a message.
INSTANTIATE_TEST_SUITE_P(Failures, ConfigureAdcSixthWrite,
                         ::testing::Values(SixthWriteCase{"ack_is_not_EA", Reply::with({0xEB}), ""},
                                           SixthWriteCase{"ack_is_zero", Reply::with({0x00}), ""},
                                           SixthWriteCase{"no_byte", Reply::empty(), ""},
                                           SixthWriteCase{"stall", Reply::fail(), kFailed}),
                         [](const auto &info) { return std::string(info.param.name); });

// A second run starts over from entry 0 and fills the columns again, also
// after the host changed them.
TEST(ConfigureAdc, RefillsTheTableOnEveryCall) {
  // Makes the first run end early, so a second run that resumed where the first stopped, instead
  // of at entry 0, would show in the request list.
  rx().on(kReqAdcWrite, Reply::fail());
  Stdout out;
  ConfigureADS4142_45(handle());
  // Entry 3 held 0x25 and entry 6 held 0xAA. One change in each column shows that both are
  // rewritten, and that the requests do not take over the host's edits.
  indexADS4142_45[3] = 0x02;
  registerADS4142_45[6] = 0x1F;
  // Both resets are needed: the fault would stop the second run too, and the first run's requests
  // would stand in front of the 15 compared below.
  rx().clear_faults();
  rx().clear_trace();
  EXPECT_EQ(ConfigureADS4142_45(handle()), 1);
  EXPECT_EQ(requests(), table_writes(15));
  expect_table_filled();
}

// The 0 for address 0x102 comes from the receiver's missing acknowledgement, not from a check in
// the library: both requests are in the trace.
TEST(SingleAdcRequests, WriteSendsAnyAddressAndTheFull16BitValue) {
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x25, 0x1FF), 1);
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x102, 0x12), 0);  // the model has no register 0x102
  // A Req lists the value before the address, the reverse of the call's arguments: WriteReg(0x25,
  // 0x1FF) appears as {0x01FF, 0x25}.
  EXPECT_EQ(requests(),
            (std::vector<Req>{{kReqAdcWrite, 0x01FF, 0x25}, {kReqAdcWrite, 0x12, 0x102}}));
}

TEST(SingleAdcRequests, WriteCountsOnlyTheAcknowledgementEA) {
  rx().at(1, Reply::with({0xEA}));
  rx().at(2, Reply::with({0xEA, 0x00}));  // a longer reply: only byte 0 is looked at
  rx().at(3, Reply::with({0xE9}));
  rx().at(4, Reply::empty());
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x01, 0), 1);
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x01, 0), 1);
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x01, 0), 0);
  EXPECT_EQ(WriteRegADS4142_45(handle(), 0x01, 0), 0);
}

TEST(SingleAdcRequests, ReadNeitherChecksTheAddressNorSetsTheReadoutRegister) {
  // Set directly in the model, because this read sends no write to register 0x00 first. The
  // request list at the end confirms that only reads went out.
  rx().receiver.adc[0] = 1;
  rx().receiver.adc[0x02] = 0x5A;
  unsigned char byte = 0;
  EXPECT_EQ(ReadRegADS4142_45(handle(), 0x02, &byte), 1);
  EXPECT_EQ(byte, 0x5A);
  rx().at(2, Reply::empty());
  byte = 0x33;
  EXPECT_EQ(ReadRegADS4142_45(handle(), 0x1DF, &byte), 0);
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqAdcRead, 0, 0x02}, {kReqAdcRead, 0, 0x1DF}}));
}

// Before the table is filled its address column is all zero: only register
// 0x00 passes the membership test.
TEST(TableCheckedAccess, BeforeConfigurationOnlyRegisterZeroIsAccepted) {
  unsigned char byte = 0x33;
  EXPECT_EQ(ReadADCregister(handle(), 0x25, &byte), 0);
  EXPECT_EQ(byte, 0x33);
  EXPECT_EQ(WriteADCregister(handle(), 0x25, 0x44), 0);
  EXPECT_TRUE(rx().trace().empty());
  // 0x00 equals the zeros in the unfilled column, so this write passes the test that 0x25 failed,
  // and it is the only request sent.
  EXPECT_EQ(WriteADCregister(handle(), 0x00, 0x44), 1);
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqAdcWrite, 0x44, 0x00}}));
}

// Gives each test a filled table and an empty trace, so that the requests it compares are its own
// and not the 15 of the configuration.
class TableCheckedAccessAfterConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion here keeps the test body from running against a table that was not set up.
    ASSERT_EQ(ConfigureADS4142_45(handle()), 1);
    rx().clear_trace();
  }
};

TEST_F(TableCheckedAccessAfterConfiguration, WriteSendsOneRequestAndLeavesTheValueColumn) {
  EXPECT_EQ(WriteADCregister(handle(), 0xDF, 0x55), 1);
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqAdcWrite, 0x55, 0xDF}}));
  EXPECT_EQ(rx().receiver.adc[0xDF], 0x55);
  // Entry 14 is register 0xDF. The receiver now holds 0x55 while the exported column keeps the
  // configured 0x00, so the column is not a mirror of the registers.
  EXPECT_EQ(registerADS4142_45[14], 0x00);
}

// The comparison has to use the full address. Cut to its low byte, 0x1DF would match entry 14 and
// write to the wrong register.
TEST_F(TableCheckedAccessAfterConfiguration, WriteRefusesAddressesOutsideTheTable) {
  EXPECT_EQ(WriteADCregister(handle(), 0x02, 0x55), 0);
  EXPECT_EQ(WriteADCregister(handle(), 0x1DF, 0x55), 0);  // low byte 0xDF is in the table
  EXPECT_EQ(WriteADCregister(handle(), 0xFFFF, 0x55), 0);
  EXPECT_TRUE(rx().trace().empty());
}

TEST_F(TableCheckedAccessAfterConfiguration, WriteNotAcknowledgedGivesZero) {
  rx().on(kReqAdcWrite, Reply::with({0x00}));
  EXPECT_EQ(WriteADCregister(handle(), 0x3F, 0x55), 0);
  // Exactly one request: a write that is not acknowledged is not repeated.
  EXPECT_EQ(rx().trace().size(), 1u);
}

// The membership test reads the exported address column, which the host may
// change.
TEST_F(TableCheckedAccessAfterConfiguration, MembershipFollowsTheExportedAddressColumn) {
  indexADS4142_45[3] = 0x02;  // was 0x25
  EXPECT_EQ(WriteADCregister(handle(), 0x02, 0x55), 1);
  EXPECT_EQ(WriteADCregister(handle(), 0x25, 0x55), 0);
  EXPECT_EQ(requests(), (std::vector<Req>{{kReqAdcWrite, 0x55, 0x02}}));
}

// ReadADCregister: which requests go out, the result and the caller's byte,
// on the good path and on each way it can fail.
struct ReadCase {
  const char *name;
  // Wider than a register address so that 0x13F can be tried, whose low byte 0x3F is in the table.
  std::uint16_t address;
  std::vector<std::pair<std::size_t, Reply>> faults;  // by transfer number
  // In order and including the request that fails, which is then the last one.
  std::vector<Req> sent;
  int result;
  int byte;              // the caller's byte afterwards
  int readout_register;  // ADC register 0x00 afterwards
  const char *message;
  friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

// This and kRegister3F differ from each other and from 0 and 1, so the byte afterwards tells
// whether it was left alone or which register it came from.
constexpr unsigned char kCallersByte = 0x33;
constexpr unsigned char kRegister3F = 0x5A;

// The three requests of a table-checked read, in their order: set register 0x00 to 1, read the
// wanted register, set 0x00 back to 0. A failing step ends the sequence.
const Req kSetReadout{kReqAdcWrite, 1, 0x00};
const Req kRead3F{kReqAdcRead, 0, 0x3F};
const Req kClearReadout{kReqAdcWrite, 0, 0x00};

// The base fixture takes no parameter, so the parameter comes from WithParamInterface; the
// inherited SetUp still configures the table before each case.
class ReadAdcRegister : public TableCheckedAccessAfterConfiguration,
                        public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadAdcRegister, RequestsResultAndCallersByte) {
  const ReadCase &c = GetParam();
  // Must come after the fixture's configuration, which wrote 0xAA to this register.
  rx().receiver.adc[0x3F] = kRegister3F;
  for (const auto &[n, reply] : c.faults) rx().at(n, reply);
  unsigned char byte = kCallersByte;
  Stdout out;
  EXPECT_EQ(ReadADCregister(handle(), c.address, &byte), c.result);
  EXPECT_EQ(out.take(), c.message);
  EXPECT_EQ(requests(), c.sent);
  // Where the closing write fails, the register was already read, yet the caller's byte is still
  // 0x33. The byte is handed over only once all three requests have succeeded.
  EXPECT_EQ(byte, c.byte);
  // Stays 1 when the first write got through and the closing one did not, which leaves the
  // receiver in readout mode after a failed read.
  EXPECT_EQ(rx().receiver.adc[0x00], c.readout_register);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReadAdcRegister,
    ::testing::Values(ReadCase{"all_acknowledged",
                               0x3F,
                               {},
                               {kSetReadout, kRead3F, kClearReadout},
                               1,
                               kRegister3F,
                               0,
                               ""},
                      // Register 0x00 is read right after it was set to 1.
                      ReadCase{"register_zero",
                               0x00,
                               {},
                               {kSetReadout, {kReqAdcRead, 0, 0x00}, kClearReadout},
                               1,
                               1,
                               0,
                               ""},
                      ReadCase{"not_in_table", 0x02, {}, {}, 0, kCallersByte, 0, ""},
                      ReadCase{"above_0xFF", 0x13F, {}, {}, 0, kCallersByte, 0, ""},
                      ReadCase{"first_write_stalls",
                               0x3F,
                               {{1, Reply::fail()}},
                               {kSetReadout},
                               0,
                               kCallersByte,
                               0,
                               kFailed},
                      ReadCase{"first_write_not_acknowledged",
                               0x3F,
                               {{1, Reply::with({0x00})}},
                               {kSetReadout},
                               0,
                               kCallersByte,
                               0,
                               ""},
                      // No request sets register 0x00 back: it stays at 1.
                      ReadCase{"read_stalls",
                               0x3F,
                               {{2, Reply::fail()}},
                               {kSetReadout, kRead3F},
                               0,
                               kCallersByte,
                               1,
                               kFailed},
                      ReadCase{"read_returns_nothing",
                               0x3F,
                               {{2, Reply::empty()}},
                               {kSetReadout, kRead3F},
                               0,
                               kCallersByte,
                               1,
                               ""},
                      ReadCase{"closing_write_stalls",
                               0x3F,
                               {{3, Reply::fail()}},
                               {kSetReadout, kRead3F, kClearReadout},
                               0,
                               kCallersByte,
                               1,
                               kFailed},
                      ReadCase{"closing_write_not_acknowledged",
                               0x3F,
                               {{3, Reply::with({0xEB})}},
                               {kSetReadout, kRead3F, kClearReadout},
                               0,
                               kCallersByte,
                               1,
                               ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
