// SPDX-License-Identifier: MIT
// Cmd_ExtIO's command numbers and how many bytes of the host's buffer each one
// reads or writes. The control library's dispatcher and the host tool take
// both from here.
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

struct CommandBuffer {
  Command command;
  std::uint8_t size;  // bytes of the buffer the command reads or writes; 0 = none
};

inline constexpr CommandBuffer kCommandBuffers[] = {
    {kCmdUsbStatus, 4},  {kCmdLowPass, 1},       {kCmdAtten, 1},        {kCmdEepromBlock, 32},
    {kCmdHwVersion, 2},  {kCmdEepromWord, 4},    {kCmdGlobalLevel, 4},  {kCmdLowPassLevel, 4},
    {kCmdAttenLevel, 4}, {kCmdFilterCode, 1},    {kCmdAdcConfigure, 0}, {kCmdAdcWrite, 2},
    {kCmdSwapIq, 1},     {kCmdSamplingClock, 4},
};

inline constexpr std::size_t kCommandCount = sizeof kCommandBuffers / sizeof kCommandBuffers[0];

// The buffer size of a command number; -1 for a number Cmd_ExtIO does not run.
constexpr int command_buffer_size(std::int32_t number) {
  for (const CommandBuffer &entry : kCommandBuffers)
    if (entry.command == number) return entry.size;
  return -1;
}

}  // namespace varnel
