// SPDX-License-Identifier: MIT
// Cmd_ExtIO's command numbers, how many bytes of the host's buffer each one
// reads or writes, and what those bytes mean. The control library's
// dispatcher, the host tool and the Python package take all three from here;
// command_buffer.hpp reads and writes the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

enum Command : std::int32_t {
  kCmdUsbStatus = 3,       // out 4: UsbStatus, little-endian
  kCmdLowPass = 6,         // in 1: low-pass filter state, 1 = in
  kCmdAtten = 7,           // in 1: attenuator state, 1 = in
  kCmdEepromBlock = 9,     // out 32: the EEPROM block for the host
  kCmdHwVersion = 11,      // out 2: hardware version bytes (whole, tenths)
  kCmdEepromWord = 27,     // out 4: the EEPROM word for the host
  kCmdGlobalLevel = 37,    // out 4: global level, single precision
  kCmdLowPassLevel = 38,   // out 4: low-pass level, single precision
  kCmdAttenLevel = 39,     // out 4: attenuator level, single precision
  kCmdFilterCode = 48,     // in 1: external filter code
  kCmdAdcConfigure = 51,   // no buffer: program the ADC register table
  kCmdAdcWrite = 52,       // in 2: register address, value
  kCmdSwapIq = 55,         // in 1: 1 = host should swap I and Q
  kCmdSamplingClock = 56,  // out 4: corrected sampling clock, Hz
};

// What a command's buffer holds after the call: its reply, or for a command
// that takes an argument, the argument as the dispatcher reads it.
enum class Reply : std::uint8_t {
  kStatusWord,      // out: UsbStatus, signed 32 bits, little-endian
  kFrontEndState,   // in: byte 0 a signed byte widened to 16 bits, 1 = element in
  kEepromBlock,     // out: the EEPROM block's bytes, raw
  kHwVersion,       // out: hardware version bytes (whole, tenths), each signed
  kEepromWord,      // out: the EEPROM word, little-endian
  kLevelDb,         // out: a calibration level in dB, single precision, little-endian
  kFilterCode,      // in: byte 0 a signed byte widened to 16 bits
  kNone,            // no buffer: the command only acts
  kAdcRegister,     // in: byte 0 register address, byte 1 value
  kIqSwap,          // in: byte 0, 1 = host should swap I and Q
  kSamplingClockHz  // out: corrected sampling clock in Hz, unsigned 32 bits, little-endian
};

// The size a reply of each meaning takes; 0 for a command without a buffer.
constexpr int reply_size(Reply reply) {
  switch (reply) {
    case Reply::kStatusWord:
    case Reply::kEepromWord:
    case Reply::kLevelDb:
    case Reply::kSamplingClockHz:
      return 4;
    case Reply::kFrontEndState:
    case Reply::kFilterCode:
    case Reply::kIqSwap:
      return 1;
    case Reply::kHwVersion:
    case Reply::kAdcRegister:
      return 2;
    case Reply::kEepromBlock:
      return 32;
    case Reply::kNone:
      return 0;
  }
  return -1;
}

// A command, what its buffer holds, and so how many bytes of it the command
// reads or writes.
struct CommandBuffer {
  Command command;
  Reply reply;
  std::uint8_t size;  // bytes of the buffer the command reads or writes; 0 = none

  constexpr CommandBuffer(Command c, Reply r)
      : command(c), reply(r), size(static_cast<std::uint8_t>(reply_size(r))) {}
};

inline constexpr CommandBuffer kCommandBuffers[] = {
    {kCmdUsbStatus, Reply::kStatusWord}, {kCmdLowPass, Reply::kFrontEndState},
    {kCmdAtten, Reply::kFrontEndState},  {kCmdEepromBlock, Reply::kEepromBlock},
    {kCmdHwVersion, Reply::kHwVersion},  {kCmdEepromWord, Reply::kEepromWord},
    {kCmdGlobalLevel, Reply::kLevelDb},  {kCmdLowPassLevel, Reply::kLevelDb},
    {kCmdAttenLevel, Reply::kLevelDb},   {kCmdFilterCode, Reply::kFilterCode},
    {kCmdAdcConfigure, Reply::kNone},    {kCmdAdcWrite, Reply::kAdcRegister},
    {kCmdSwapIq, Reply::kIqSwap},        {kCmdSamplingClock, Reply::kSamplingClockHz},
};

inline constexpr std::size_t kCommandCount = sizeof kCommandBuffers / sizeof kCommandBuffers[0];

// The buffer size of a command number; -1 for a number Cmd_ExtIO does not run.
constexpr int command_buffer_size(std::int32_t number) {
  for (const CommandBuffer &entry : kCommandBuffers)
    if (entry.command == number) return entry.size;
  return -1;
}

// A command number's meaning; false for a number Cmd_ExtIO does not run.
constexpr bool command_reply(std::int32_t number, Reply *reply) {
  for (const CommandBuffer &entry : kCommandBuffers)
    if (entry.command == number) {
      *reply = entry.reply;
      return true;
    }
  return false;
}

// The largest buffer any command reads or writes.
constexpr std::size_t largest_command_buffer() {
  std::size_t largest = 0;
  for (const CommandBuffer &entry : kCommandBuffers)
    if (entry.size > largest) largest = entry.size;
  return largest;
}

}  // namespace varnel
