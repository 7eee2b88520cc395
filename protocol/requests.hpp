// SPDX-License-Identifier: MIT
// The Varnel's vendor request catalogue: every request code that the control
// library and the two loader libraries send on endpoint 0, the two request
// types they use and the timeout. Receiver model, tools and tests take the
// codes from here too, so a code lives in exactly one place.
#pragma once

#include <cstdint>

namespace varnel {

// bRequest values. Each comment says what the receiver does with it.
enum Request : std::uint8_t {
  kReqEepromRead = 0xA2,        // IN n: EEPROM bytes from the address in wValue
  kReqConfigBegin = 0xE3,       // IN 1: start of an FPGA configuration upload
  kReqConfigData = 0xE4,        // OUT n: next n bytes of the configuration image
  kReqConfigStatus = 0xE5,      // IN 1: configuration status, 0 = failed
  kReqFifoInit = 0xE8,          // IN 1: initialise the sample FIFO
  kReqFifoStart = 0xE9,         // IN 1: start the sample FIFO
  kReqAdcWrite = 0xEA,          // IN 1: ADC register wIndex := wValue, ack 0xEA
  kReqFifoStop = 0xEB,          // IN 1: stop the sample FIFO
  kReqAdcRead = 0xEC,           // IN 1: ADC register wIndex
  kReqTune = 0xF2,              // IN 1: NCO word, low half wValue, high half wIndex
  kReqFilterCode = 0xF6,        // IN 1: external filter code in wValue
  kReqFrontEnd = 0xF7,          // IN 1: element wIndex switched to state wValue
  kReqFifoRestartQuery = 0xF8,  // IN 1: bit 0 set = restart the FIFO after configuration
  kReqFirmwareVersion = 0xFF,   // IN 2: USB firmware major, minor in hundredths
};

// bmRequestType: vendor request, recipient device.
inline constexpr std::uint8_t kRequestTypeIn = 0xC0;   // device-to-host
inline constexpr std::uint8_t kRequestTypeOut = 0x40;  // host-to-device (image chunks only)

// libusb timeout 0: wait for the receiver without a time limit.
inline constexpr unsigned int kTimeoutNone = 0;

// The acknowledgement byte of an ADC register write is the request code itself.
inline constexpr std::uint8_t kAdcWriteAck = kReqAdcWrite;

// Front-end elements switched by kReqFrontEnd (wIndex).
inline constexpr std::uint16_t kElementLowPass30M = 2;
inline constexpr std::uint16_t kElementAtten20dB = 3;

// EEPROM address map (wValue of kReqEepromRead). What each value is, its
// type and its unit: kEepromValues in eeprom.hpp.
inline constexpr std::uint16_t kEepromBlock = 0x4000;
inline constexpr std::uint16_t kEepromWord = 0x4020;
inline constexpr std::uint16_t kEepromClockOffset = 0x4024;
inline constexpr std::uint16_t kEepromGlobalLevel = 0x4028;
inline constexpr std::uint16_t kEepromLowPassLevel = 0x402C;
inline constexpr std::uint16_t kEepromAttenLevel = 0x4030;
inline constexpr std::uint16_t kEepromHwVersion = 0x404C;
inline constexpr std::uint16_t kEepromBytes = 80;  // all it holds: 0x4000 to 0x404F

// The configuration image and how the loader chunks it.
inline constexpr std::uint32_t kImageSize = 212392;
inline constexpr std::uint16_t kImageChunk = 64;
inline constexpr std::uint8_t kImageClosingByte = 0xFF;

}  // namespace varnel
