// SPDX-License-Identifier: MIT
// Cmd_ExtIO over its whole command table, the null-buffer guard and the
// three toggles.
#include <libusb.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "adc_table.hpp"
#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

using sim::Reply;

// Every object of the state block that a command reads or writes.
struct State {
  // capture() fills the fields by position, so their order must match its list. Two doubles
  // swapped there would still compile and compare the wrong objects.
  float hw_version;
  std::int32_t usb_status;
  std::uint8_t code;
  // The linear factor computed from the sum of the levels; the four below are in dB.
  double offset_level;
  double global, ref, low_pass, atten;
  // Signed and 16 bits wide: a code byte of 0x80 is kept sign-extended as 0xFF80.
  std::int16_t filter;
  std::int32_t swap;
  std::uint32_t clock;
  std::int32_t clock_offset;
  std::uint32_t clock_corr;
  std::uint8_t adc_address[15];
  std::uint8_t adc_value[15];
  // Covers every field and both arrays, including fields added later. Doubles are compared
  // exactly, so a NaN in the state would make it unequal even to itself.
  bool operator==(const State &) const = default;
  // The byte-sized fields are cast to int because a stream would print them as characters, and the
  // base is set back to decimal after the code.
  friend void PrintTo(const State &s, std::ostream *os) {
    *os << "hwVersion=" << s.hw_version << " UsbStatus=" << s.usb_status << " code=0x" << std::hex
        << int(s.code) << std::dec << " offsetLevel=" << s.offset_level << " G=" << s.global
        << " R=" << s.ref << " L=" << s.low_pass << " A=" << s.atten << " filter_code=" << s.filter
        << " swap=" << s.swap << " clock=" << s.clock << " offset=" << s.clock_offset
        << " corr=" << s.clock_corr << " adc=[";
    for (int i = 0; i < 15; ++i) *os << int(s.adc_address[i]) << ":" << int(s.adc_value[i]) << " ";
    *os << "]";
  }
};

State capture() {
  State s{hwVersion,
          UsbStatus,
          hwConfigurationCode,
          offsetLevel,
          globalOffsetLevel_dB,
          refOffsetLevel_dB,
          lp30MOffsetLevel_dB,
          attenOffsetLevel_dB,
          filter_code,
          swapIQchannels,
          freqSamplingXil,
          freqSamplingXiloffset,
          freqSamplingXilcorr,
          {},
          {}};
  std::memcpy(s.adc_address, indexADS4142_45, 15);
  std::memcpy(s.adc_value, registerADS4142_45, 15);
  return s;
}

// An opened receiver whose levels differ from what its EEPROM holds, so a
// level re-read shows, and whose factor is none that a command computes.
constexpr double kG = -2.0, kR = 6.199999809265137, kL = 1.5, kA = 19.0;
// Runs before each case's own prep, which then changes only what that case needs. The state lives
// in globals, so every field that is compared gets a known value here.
void set_opened_state() {
  hwVersion = 7.0f;
  UsbStatus = 0x12345678;
  // The base bit with both front-end switches off: bit 0 stands for item 2, the low-pass, and bit
  // 1 for item 3, the attenuator.
  hwConfigurationCode = 0x80;
  offsetLevel = 0.5;
  globalOffsetLevel_dB = kG;
  refOffsetLevel_dB = kR;
  lp30MOffsetLevel_dB = kL;
  attenOffsetLevel_dB = kA;
  filter_code = 0x33;
  swapIQchannels = 0;
  freqSamplingXil = 61440000;
  freqSamplingXiloffset = 1234;  // not what the EEPROM holds
  freqSamplingXilcorr = 999;
  for (int i = 0; i < 15; ++i) {
    indexADS4142_45[i] = kExpectedAdcTable[i].address;
    registerADS4142_45[i] = kExpectedAdcTable[i].value;
  }
}

// Turns decibels into an amplitude ratio, 20 dB being 10. The result is compared exactly, so the
// callers add the levels in one fixed order, G + R and then L or A: another order could change the
// last bit.
double factor(double sum_dB) { return std::pow(10.0, sum_dB / 20.0); }

using Prep = void (*)();
using Change = void (*)(State &);
// The tests call prep and change without checking for null, so a case that needs neither passes
// these two instead of nullptr.
void no_prep() {}
void no_change(State &) {}

using Faults = std::vector<std::pair<std::size_t, Reply>>;  // by transfer number
using Bytes = std::vector<std::uint8_t>;

// One row is a complete contract for a call: the test compares requests, result, buffer, state and
// output, so a side effect that a row does not list makes it fail.
struct CommandCase {
  std::string name;
  std::int32_t command;
  Bytes in;  // the buffer's first bytes before the call
  // Runs after set_opened_state and before the state is captured, so what it changes is part of
  // the starting point and not an expected effect.
  Prep prep;
  Faults faults;
  // Compared as a whole and in order; a request that fails is listed too.
  std::vector<Req> sent;
  int result;
  Bytes out;      // the buffer's first bytes afterwards; the rest stays untouched
  Change change;  // what the command does to the state block
  friend void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }
};

// Marks bytes the command did not write. It is also what a command sees where a row gives no
// input.
constexpr std::uint8_t kFill = 0xCC;
// The longest output is the 32 bytes of command 9, which leaves 8 bytes behind it to show a write
// past the end.
constexpr std::size_t kBufferSize = 40;

class Command : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Command, RequestsResultBufferAndState) {
  const CommandCase &c = GetParam();
  set_opened_state();
  c.prep();
  for (const auto &[n, reply] : c.faults) rx().at(n, reply);
  unsigned char buffer[kBufferSize];
  std::memset(buffer, kFill, sizeof buffer);
  std::copy(c.in.begin(), c.in.end(), buffer);
  // Taken after prep and before the call. The row's change is applied to this copy, so fields it
  // does not mention must come out as they went in.
  State expected = capture();
  c.change(expected);

  Stdout out;
  // The last argument is a conspicuous value that no row expects back in a request, the buffer or
  // the state.
  EXPECT_EQ(Cmd_ExtIO(handle(), c.command, buffer, 0x5A5A5A5A), c.result);
  EXPECT_EQ(requests(), c.sent);
  // Starts from the fill and not from the input, so a row whose command leaves its input alone has
  // to repeat those bytes in out.
  Bytes want(kBufferSize, kFill);
  std::copy(c.out.begin(), c.out.end(), want.begin());
  EXPECT_EQ(Bytes(buffer, buffer + kBufferSize), want);
  EXPECT_EQ(capture(), expected);
  // The dispatcher prints nothing of its own; a failed transfer prints the transport's message.
  std::string message;
  // One message for each transfer with a negative result. An empty or short reply completes with a
  // result of 0 or more and adds none, even where the command returns 0.
  for (const auto &f : rx().trace())
    if (f.result < 0) message += kFailed;
  EXPECT_EQ(out.take(), message);
}

// The state goes into wValue, already sign-extended by the caller, and the item number into
// wIndex.
Req kF7(std::uint16_t state, std::uint16_t item) { return {kReqFrontEnd, state, item, 1}; }
// The EEPROM address goes into wValue and wIndex stays 0.
Req kA2(std::uint16_t address, std::uint16_t length) {
  return {kReqEepromRead, address, 0, length};
}

// Reads from a fresh model instead of the one under test, so the expected bytes do not depend on
// what a case did to its receiver. Binding the reference to a member keeps the temporary alive
// until the function returns.
Bytes eeprom(std::uint16_t address, std::size_t n) {
  const auto &e = sim::Receiver().eeprom;  // the default unit's contents
  const std::size_t at = address - sim::kEepromBase;
  return Bytes(e.begin() + at, e.begin() + at + n);
}

// set_opened_state has already filled the columns with the right entries, so they must be emptied
// for the filling by command 51 to show.
void clear_adc_columns() {
  std::memset(indexADS4142_45, 0, 15);
  std::memset(registerADS4142_45, 0, 15);
}
// Also the expected change when the sixth write is refused: the columns are filled in full even
// then.
void fill_adc_columns(State &s) {
  for (int i = 0; i < 15; ++i) {
    s.adc_address[i] = kExpectedAdcTable[i].address;
    s.adc_value[i] = kExpectedAdcTable[i].value;
  }
}

const Bytes kNone{};

// The rows give the fields in the order of CommandCase. Every command number used here must also
// be in kHandled, or unhandled_cases() would expect the same number to be refused.
std::vector<CommandCase> handled_cases() {
  return {
      {"c3_usb_status",
       3,
       {0xAA, 0xAA, 0xAA, 0xAA},
       no_prep,
       {},
       {},
       1,
       {0x78, 0x56, 0x34, 0x12},
       no_change},

      // Front-end switches: the bit follows the signed state, the factor the
      // new code, whatever the request gives.
      {"c6_on",
       6,
       {0x01},
       no_prep,
       {},
       {kF7(1, 2)},
       1,
       {0x01},
       [](State &s) {
         // Bit 0 is set on top of the base bit. The sum is -2.0 + 6.2 + 1.5 = 5.7 dB, a factor of
         // about 1.93.
         s.code = 0x81;
         s.offset_level = factor(kG + kR + kL);
       }},
      {"c6_off",
       6,
       {0x00},
       [] { hwConfigurationCode = 0x83; },
       {},
       {kF7(0, 2)},
       1,
       {0x00},
       [](State &s) {
         // Only bit 0 is cleared, 0x83 to 0x82, so the attenuator's term stays in the factor.
         s.code = 0x82;
         s.offset_level = factor(kG + kR + kA);
       }},
      {"c6_state_2",
       6,
       {0x02},
       [] { hwConfigurationCode = 0x81; },
       {},
       {kF7(2, 2)},
       1,
       {0x02},
       [](State &s) {
         // The request passes the 2 on, but the bit is cleared: of the states tried here, only 1
         // switches it on.
         s.code = 0x80;
         s.offset_level = factor(kG + kR);
       }},
      {"c6_state_FF",
       6,
       {0xFF},
       [] { hwConfigurationCode = 0x81; },
       {},
       {kF7(0xFFFF, 2)},
       1,
       {0xFF},
       [](State &s) {
         // The byte is taken as signed, so 0xFF goes out as 0xFFFF. Its lowest bit is set, yet the
         // switch counts as off: the state is compared as a number, not masked.
         s.code = 0x80;
         s.offset_level = factor(kG + kR);
       }},
      {"c6_on_request_stalls",
       6,
       {0x01},
       no_prep,
       {{1, Reply::fail()}},
       {kF7(1, 2)},
       0,
       {0x01},
       [](State &s) {
         // The result is 0, but code and factor have changed as if the request had succeeded. A
         // caller cannot take 0 to mean that nothing was altered.
         s.code = 0x81;
         s.offset_level = factor(kG + kR + kL);
       }},
      // Before OpenHW the code lacks its base bit; bits 0 and 1 still select the terms.
      {"c6_on_before_open",
       6,
       {0x01},
       [] { hwConfigurationCode = 0; },
       {},
       {kF7(1, 2)},
       1,
       {0x01},
       [](State &s) {
         // The base bit is not added here: 0x00 becomes 0x01, and the factor is the same as for
         // 0x81.
         s.code = 0x01;
         s.offset_level = factor(kG + kR + kL);
       }},
      {"c7_on_request_empty",
       7,
       {0x01},
       no_prep,
       {{1, Reply::empty()}},
       {kF7(1, 3)},
       0,
       {0x01},
       [](State &s) {
         // Command 7 does the same with item 3 and bit 1: -2.0 + 6.2 + 19.0 = 23.2 dB, a factor of
         // about 14.5.
         s.code = 0x82;
         s.offset_level = factor(kG + kR + kA);
       }},
      {"c7_off",
       7,
       {0x00},
       [] { hwConfigurationCode = 0x83; },
       {},
       {kF7(0, 3)},
       1,
       {0x00},
       [](State &s) {
         // 0x83 loses bit 1 and becomes 0x81, so the low-pass term remains.
         s.code = 0x81;
         s.offset_level = factor(kG + kR + kL);
       }},
      {"c7_state_80",
       7,
       {0x80},
       [] { hwConfigurationCode = 0x82; },
       {},
       {kF7(0xFF80, 3)},
       1,
       {0x80},
       [](State &s) {
         // 0x80 is -128 as a signed byte, so it goes out as 0xFF80 and clears the bit like any
         // other state that is not 1.
         s.code = 0x80;
         s.offset_level = factor(kG + kR);
       }},

      {"c9_block",
       9,
       {},
       no_prep,
       {},
       {kA2(kEepromBlock, 32)},
       1,
       eeprom(kEepromBlock, 32),
       no_change},
      {"c9_stall",
       9,
       {},
       no_prep,
       {{1, Reply::fail()}},
       {kA2(kEepromBlock, 32)},
       0,
       kNone,
       no_change},

      {"c11_version",
       11,
       {0xAA, 0xAA},
       no_prep,
       {},
       {kA2(kEepromHwVersion, 2)},
       1,
       {0x01, 0x05},
       [](State &s) { s.hw_version = 1.5f; }},
      {"c11_erased",
       11,
       {0xAA, 0xAA},
       [] {
         // Both bytes are signed, whole number first and then tenths: 0x01, 0x05 gives 1.5, and
         // 0xFF, 0xFF gives -1 - 0.1 = -1.1.
         rx().receiver.eeprom[kEepromHwVersion - sim::kEepromBase] = 0xFF;
         rx().receiver.eeprom[kEepromHwVersion - sim::kEepromBase + 1] = 0xFF;
       },
       {},
       {kA2(kEepromHwVersion, 2)},
       1,
       {0xFF, 0xFF},
       [](State &s) { s.hw_version = -1.100000023841858f; }},
      {"c11_one_byte",
       11,
       {0xAA, 0xAA},
       no_prep,
       {{1, Reply::cut(1)}},
       {kA2(kEepromHwVersion, 2)},
       1,
       {0x00, 0x00},
       no_change},
      {"c11_stall",
       11,
       {0xAA, 0xAA},
       no_prep,
       {{1, Reply::fail()}},
       {kA2(kEepromHwVersion, 2)},
       0,
       {0x00, 0x00},
       no_change},

      // The clock offset is read a second time and dropped.
      {"c27_word",
       27,
       {},
       no_prep,
       {},
       {kA2(kEepromWord, 4), kA2(kEepromClockOffset, 4)},
       1,
       eeprom(kEepromWord, 4),
       no_change},
      {"c27_second_read_stalls",
       27,
       {},
       no_prep,
       {{2, Reply::fail()}},
       {kA2(kEepromWord, 4), kA2(kEepromClockOffset, 4)},
       0,
       eeprom(kEepromWord, 4),
       no_change},
      {"c27_first_read_stalls",
       27,
       {},
       no_prep,
       {{1, Reply::fail()}},
       {kA2(kEepromWord, 4)},
       0,
       kNone,
       no_change},

      // Level re-reads: the object takes the EEPROM value, the factor stays.
      {"c37_global",
       37,
       {},
       no_prep,
       {},
       {kA2(kEepromGlobalLevel, 4)},
       1,
       {0x00, 0x00, 0xA0, 0xBF},
       [](State &s) { s.global = -1.25; }},
      {"c37_stall",
       37,
       {},
       no_prep,
       {{1, Reply::fail()}},
       {kA2(kEepromGlobalLevel, 4)},
       0,
       kNone,
       [](State &s) { s.global = 0.0; }},
      {"c38_low_pass",
       38,
       {},
       no_prep,
       {},
       {kA2(kEepromLowPassLevel, 4)},
       1,
       {0x00, 0x00, 0x00, 0x3F},
       [](State &s) { s.low_pass = 0.5; }},
      {"c38_no_byte",
       38,
       {},
       no_prep,
       {{1, Reply::empty()}},
       {kA2(kEepromLowPassLevel, 4)},
       0,
       kNone,
       [](State &s) { s.low_pass = 0.0; }},
      {"c39_atten",
       39,
       {},
       no_prep,
       {},
       {kA2(kEepromAttenLevel, 4)},
       1,
       {0x00, 0x00, 0xA4, 0x41},
       [](State &s) { s.atten = 20.5; }},
      {"c39_stall",
       39,
       {},
       no_prep,
       {{1, Reply::fail()}},
       {kA2(kEepromAttenLevel, 4)},
       0,
       kNone,
       [](State &s) { s.atten = 0.0; }},

      {"c48_code_5",
       48,
       {0x05},
       no_prep,
       {},
       {{kReqFilterCode, 5, 0, 1}},
       1,
       {0x05},
       [](State &s) { s.filter = 5; }},
      {"c48_code_80",
       48,
       {0x80},
       no_prep,
       {},
       {{kReqFilterCode, 0xFF80, 0, 1}},
       1,
       {0x80},
       [](State &s) { s.filter = static_cast<std::int16_t>(0xFF80); }},
      {"c48_stall",
       48,
       {0x05},
       no_prep,
       {{1, Reply::fail()}},
       {{kReqFilterCode, 5, 0, 1}},
       0,
       {0x05},
       [](State &s) { s.filter = 5; }},

      {"c51_configure",
       51,
       {0x01, 0x02},
       clear_adc_columns,
       {},
       table_writes(15),
       1,
       {0x01, 0x02},
       fill_adc_columns},
      {"c51_sixth_not_acknowledged",
       51,
       {0x01, 0x02},
       clear_adc_columns,
       {{6, Reply::with({0x00})}},
       table_writes(6),
       0,
       {0x01, 0x02},
       fill_adc_columns},

      {"c52_write",
       52,
       {0xDF, 0x12},
       no_prep,
       {},
       {{kReqAdcWrite, 0x12, 0xDF, 1}},
       1,
       {0xDF, 0x12},
       no_change},
      {"c52_not_in_table", 52, {0x02, 0x12}, no_prep, {}, {}, 0, {0x02, 0x12}, no_change},
      {"c52_not_acknowledged",
       52,
       {0x3F, 0x12},
       no_prep,
       {{1, Reply::with({0xEB})}},
       {{kReqAdcWrite, 0x12, 0x3F, 1}},
       0,
       {0x3F, 0x12},
       no_change},

      {"c55_on", 55, {0x01}, no_prep, {}, {}, 1, {0x01}, [](State &s) { s.swap = 1; }},
      {"c55_two",
       55,
       {0x02},
       [] { swapIQchannels = 1; },
       {},
       {},
       1,
       {0x02},
       [](State &s) { s.swap = 0; }},
      {"c55_zero",
       55,
       {0x00},
       [] { swapIQchannels = 1; },
       {},
       {},
       1,
       {0x00},
       [](State &s) { s.swap = 0; }},

      {"c56_clock",
       56,
       {},
       [] { freqSamplingXiloffset = -1500; },
       {},
       {},
       1,
       {0x24, 0x7A, 0xA9, 0x03},
       no_change},
      {"c56_wraps",
       56,
       {},
       [] {
         // The corrected clock is a 32-bit sum that wraps: 0xFFFFFF00 + 0x200 gives 0x00000100,
         // stored low byte first as 00 01 00 00. In the row above, 61440000 - 1500 = 61438500 is
         // 0x03A97A24.
         freqSamplingXil = 0xFFFFFF00u;
         freqSamplingXiloffset = 0x200;
       },
       {},
       {},
       1,
       {0x00, 0x01, 0x00, 0x00},
       no_change},
  };
}

// Used twice: to leave these numbers out of the unhandled rows and to drive the null-buffer test.
// A newly handled command has to be added here and given rows above.
constexpr std::int32_t kHandled[] = {3, 6, 7, 9, 11, 27, 37, 38, 39, 48, 51, 52, 55, 56};

bool handled(std::int32_t n) {
  for (std::int32_t h : kHandled)
    if (h == n) return true;
  return false;
}

// Every gap from 0 to 60, the negative and extreme numbers, and numbers whose
// low byte is a handled command.
std::vector<CommandCase> unhandled_cases() {
  std::vector<std::int32_t> numbers;
  // 61 numbers less the 14 handled ones leave 47, and the five below bring the rows to 52.
  for (std::int32_t n = 0; n <= 60; ++n)
    if (!handled(n)) numbers.push_back(n);
  // 0x106 has the low byte 6 and 0x10037 the low byte 55. If the number were narrowed before the
  // lookup, they would run commands 6 and 55.
  for (std::int32_t n : {-1, INT_MIN, INT_MAX, 0x100 + 6, 0x10000 + 55}) numbers.push_back(n);
  std::vector<CommandCase> out;
  for (std::int32_t n : numbers) {
    // A test name may not contain a minus sign, so it is spelled out. The number is widened before
    // it is negated because -INT_MIN does not fit in 32 bits.
    std::string name =
        "unhandled_" +
        (n < 0 ? "minus_" + std::to_string(-static_cast<std::int64_t>(n)) : std::to_string(n));
    // The output repeats the input: an unhandled number returns 0, sends nothing and leaves both
    // buffer and state alone.
    out.push_back({name,
                   n,
                   {0x01, 0x02, 0x03, 0x04},
                   no_prep,
                   {},
                   {},
                   0,
                   {0x01, 0x02, 0x03, 0x04},
                   no_change});
  }
  return out;
}

std::vector<CommandCase> all_cases() {
  std::vector<CommandCase> cases = handled_cases();
  const std::vector<CommandCase> rest = unhandled_cases();
  cases.insert(cases.end(), rest.begin(), rest.end());
  return cases;
}

// The names must be unique across both lists, since they become the names of the tests.
INSTANTIATE_TEST_SUITE_P(Table, Command, ::testing::ValuesIn(all_cases()),
                         [](const auto &info) { return info.param.name; });

// A null buffer where a command reads or writes one gives 0 and sends
// nothing; command 51 and unhandled numbers do not need one.
TEST(CommandNullBuffer, RefusedWhereABufferIsUsed) {
  set_opened_state();
  const State before = capture();
  Stdout out;
  for (std::int32_t n : kHandled) {
    // Command 51 takes nothing from the buffer and is run at the end instead.
    if (n == 51) continue;
    EXPECT_EQ(Cmd_ExtIO(handle(), n, nullptr, 0), 0) << "command " << n;
  }
  // An unhandled number gives the same 0, so the result alone does not tell a missing buffer from
  // an unknown command.
  EXPECT_EQ(Cmd_ExtIO(handle(), 4, nullptr, 0), 0);
  // Has to come before the call of command 51, which sends 15 requests and would fill the trace.
  EXPECT_TRUE(rx().trace().empty());
  EXPECT_EQ(capture(), before);
  EXPECT_EQ(Cmd_ExtIO(handle(), 51, nullptr, 0), 1);
  EXPECT_EQ(requests(), table_writes(15));
  EXPECT_EQ(out.take(), "");
}

// The toggles flip the host's flag, pass it as the command buffer and print
// the new state, going by the flag and not by the library's state.
using Toggle = void (*)(libusb_device_handle *, std::int32_t *);

struct ToggleCase {
  const char *name;
  Toggle toggle;
  // The host's own variable, which need not agree with the library's state. Exactly 1 turns the
  // option off; anything else, including 5, -1 and 0x101, turns it on.
  std::int32_t flag;
  Prep prep;
  Faults faults;
  std::vector<Req> sent;
  // Always a clean 0 or 1, whatever the flag held before.
  std::int32_t flag_after;
  // A string and not a pointer, because one row puts the transport's message in front of the
  // toggle's own.
  std::string message;
  Change change;
  friend void PrintTo(const ToggleCase &c, std::ostream *os) { *os << c.name; }
};

// The texts are compared whole, including the newline in front and none at the end.
const char kLpOn[] = "\nVarnel ExtIO LP 30MHz filter is active.";
const char kLpOff[] = "\nVarnel ExtIO LP 30MHz filter is deactivated.";
const char kAttOn[] = "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is active.";
const char kAttOff[] = "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is deactivated.";
const char kSwapOn[] = "\nVarnel swap IQ option is active.";
const char kSwapOff[] = "\nVarnel swap IQ option is deactivated.";

class Toggles : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(Toggles, FlagRequestMessageAndState) {
  const ToggleCase &c = GetParam();
  set_opened_state();
  c.prep();
  for (const auto &[n, reply] : c.faults) rx().at(n, reply);
  State expected = capture();
  c.change(expected);
  // The parameter is const and the toggle writes through the pointer, so it gets a copy.
  std::int32_t flag = c.flag;
  Stdout out;
  c.toggle(handle(), &flag);
  EXPECT_EQ(flag, c.flag_after);
  EXPECT_EQ(requests(), c.sent);
  EXPECT_EQ(out.take(), c.message);
  EXPECT_EQ(capture(), expected);
}

// The state with only the low-pass bit set. It also serves the attenuator's way off, where 0x83
// becomes 0x81.
void low_pass_in(State &s) {
  s.code = 0x81;
  s.offset_level = factor(kG + kR + kL);
}
void low_pass_out(State &s) {
  s.code = 0x80;
  s.offset_level = factor(kG + kR);
}

// Flag and message follow the old flag alone. The library's code is changed to match, even where
// it already held the new state, as in the row from 0 to 1 that starts at 0x81.
INSTANTIATE_TEST_SUITE_P(
    Cases, Toggles,
    ::testing::Values(
        // The library's code says the filter is in; the flag says otherwise and wins.
        ToggleCase{"lp30_1_to_0",
                   set_en_ext_io_LP30,
                   1,
                   [] { hwConfigurationCode = 0x81; },
                   {},
                   {kF7(0, 2)},
                   0,
                   kLpOff,
                   low_pass_out},
        ToggleCase{"lp30_0_to_1",
                   set_en_ext_io_LP30,
                   0,
                   [] { hwConfigurationCode = 0x81; },
                   {},
                   {kF7(1, 2)},
                   1,
                   kLpOn,
                   low_pass_in},
        ToggleCase{
            "lp30_5_to_1", set_en_ext_io_LP30, 5, no_prep, {}, {kF7(1, 2)}, 1, kLpOn, low_pass_in},
        ToggleCase{"lp30_minus1_to_1",
                   set_en_ext_io_LP30,
                   -1,
                   no_prep,
                   {},
                   {kF7(1, 2)},
                   1,
                   kLpOn,
                   low_pass_in},
        // Low byte 1, but the flag is not 1: it goes on.
        ToggleCase{"lp30_0x101_to_1",
                   set_en_ext_io_LP30,
                   0x101,
                   no_prep,
                   {},
                   {kF7(1, 2)},
                   1,
                   kLpOn,
                   low_pass_in},
        ToggleCase{"att20_0_to_1_request_stalls",
                   set_en_ext_io_ATT20,
                   0,
                   no_prep,
                   {{1, Reply::fail()}},
                   {kF7(1, 3)},
                   1,
                   std::string(kFailed) + kAttOn,
                   [](State &s) {
                     // The stalled request changes nothing for the host: the flag becomes 1, the
                     // code takes the bit and the text says active. Only the transport's message,
                     // printed first, tells of the failure, as a toggle returns nothing.
                     s.code = 0x82;
                     s.offset_level = factor(kG + kR + kA);
                   }},
        ToggleCase{"att20_1_to_0",
                   set_en_ext_io_ATT20,
                   1,
                   [] { hwConfigurationCode = 0x83; },
                   {},
                   {kF7(0, 3)},
                   0,
                   kAttOff,
                   low_pass_in},
        // No request: the receiver need not even be there.
        ToggleCase{"swapiq_0_to_1_unplugged",
                   set_en_ext_io_SWAPIQ,
                   0,
                   [] { rx().gone_from(1); },
                   {},
                   {},
                   1,
                   kSwapOn,
                   [](State &s) { s.swap = 1; }},
        // After a new OpenHW cleared the option the host's flag still reads 1.
        ToggleCase{
            "swapiq_1_to_0", set_en_ext_io_SWAPIQ, 1, no_prep, {}, {}, 0, kSwapOff, no_change}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
