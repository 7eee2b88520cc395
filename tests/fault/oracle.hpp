// SPDX-License-Identifier: MIT
// What the libraries must do with the receiver's answers, worked out from the
// trace the receiver recorded: the oracle walks the requests a sequence must
// send, reads each answer the receiver gave (result, bytes), and derives the
// next request, the result, the state block and the messages from the
// failure rules alone. It never calls the library.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device.hpp"
#include "requests.hpp"
#include "state_block.hpp"

namespace varnel::fault {

inline constexpr const char *kTransportMessage = "USB control transfer failed towards the Varnel: ";

// One answer as the transport sees it: libusb's result and the data stage,
// with the bytes the receiver did not fill as the sender preset them (the
// library clears every reply buffer).
struct Answer {
  int r = 0;
  std::vector<std::uint8_t> bytes;
  bool ok() const { return r > 0; }
  std::uint8_t count() const { return static_cast<std::uint8_t>(r); }
};

class Replay {
 public:
  explicit Replay(const sim::Device &device) : trace_(device.trace()) {}

  // An IN request of the control library through the transport.
  Answer in(std::uint8_t code, std::uint16_t value, std::uint16_t index, std::uint16_t length) {
    Answer a = take(kRequestTypeIn, code, value, index, length);
    if (a.r < 0) messages += kTransportMessage;
    return a;
  }

  // An IN request of the loader: libusb direct, no message, result unread.
  Answer loader_in(std::uint8_t code) { return take(kRequestTypeIn, code, 0, 0, 1); }

  // An OUT request of the loader with the bytes it must carry.
  void loader_out(const std::uint8_t *data, std::uint16_t length) {
    const std::size_t at = next_;
    take(kRequestTypeOut, kReqConfigData, length, 0, length);
    if (at < trace_.size() && trace_[at].data != std::vector<std::uint8_t>(data, data + length))
      problems.push_back("request " + std::to_string(at + 1) + ": wrong image bytes");
  }

  void sleep(unsigned int seconds) { sleeps.emplace_back(next_, seconds); }
  void print(const std::string &text) { messages += text; }

  // Requests beyond those the rules allow.
  void finish() {
    if (next_ < trace_.size())
      problems.push_back(std::to_string(trace_.size() - next_) + " request(s) too many, first 0x" +
                         hex(trace_[next_].setup.bRequest));
  }

  std::size_t sent() const { return next_; }

  std::string messages;
  std::vector<std::pair<std::size_t, unsigned int>> sleeps;
  std::vector<std::string> problems;

 private:
  static std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
  }

  Answer take(std::uint8_t type, std::uint8_t code, std::uint16_t value, std::uint16_t index,
              std::uint16_t length) {
    const std::size_t at = next_++;
    if (at >= trace_.size()) {
      problems.push_back("request " + std::to_string(at + 1) + " (0x" + hex(code) + ") never sent");
      return {-1000, std::vector<std::uint8_t>(length, 0)};
    }
    const sim::Frame &f = trace_[at];
    const sim::Setup &s = f.setup;
    if (s.bmRequestType != type || s.bRequest != code || s.wValue != value || s.wIndex != index ||
        s.wLength != length || f.timeout != kTimeoutNone) {
      char b[160];
      std::snprintf(b, sizeof b,
                    "request %zu: got %02X %02X %04X %04X %u t%u, want %02X %02X %04X %04X %u t0",
                    at + 1, s.bmRequestType, s.bRequest, s.wValue, s.wIndex, s.wLength, f.timeout,
                    type, code, value, index, length);
      problems.push_back(b);
    }
    Answer a{f.result, std::vector<std::uint8_t>(length, 0)};
    if (type == kRequestTypeIn && f.result > 0)
      for (std::size_t i = 0; i < f.data.size() && i < length; ++i) a.bytes[i] = f.data[i];
    return a;
  }

  const std::vector<sim::Frame> trace_;
  std::size_t next_ = 0;
};

// ---- The rules of the operations, in the receiver's terms -------------------

inline std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at = 0) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline float single(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline float hw_version(std::uint8_t whole, std::uint8_t tenths) {
  return static_cast<float>(static_cast<std::int8_t>(whole) +
                            static_cast<std::int8_t>(tenths) * static_cast<double>(0.1f));
}

inline double factor(const State &s, std::uint8_t code) {
  double sum = s.globalOffsetLevel_dB + s.refOffsetLevel_dB;
  if (code & 0x01) sum += s.lp30MOffsetLevel_dB;
  if (code & 0x02) sum += s.attenOffsetLevel_dB;
  return std::pow(10.0, sum / 20.0);
}

// EEPROMread: all length bytes to the destination on success.
inline Answer eeprom(Replay &rp, std::uint16_t address, std::uint16_t length,
                     std::uint8_t *destination) {
  Answer a = rp.in(kReqEepromRead, address, 0, length);
  if (a.ok() && destination) std::memcpy(destination, a.bytes.data(), length);
  return a;
}

// A stored single widened exactly: a NaN keeps its sign and payload and comes
// out quiet on every target (the conversion of MIPS's hardware would give
// its default NaN, so NaNs are worked out bit by bit).
inline double widened(std::uint32_t bits) {
  if ((bits & 0x7FFFFFFFu) <= 0x7F800000u) return static_cast<double>(single(bits));
  const std::uint64_t wide = std::uint64_t{bits >> 31} << 63 | std::uint64_t{0xFFF} << 51 |
                             std::uint64_t{bits & 0x7FFFFFu} << 29;
  double d;
  std::memcpy(&d, &wide, 8);
  return d;
}

// The bits of a level narrowed back to single: a NaN keeps its sign and the
// top of its payload and is quiet.
inline std::uint32_t narrowed_bits(double level) {
  std::uint64_t wide;
  std::memcpy(&wide, &level, 8);
  if ((wide & 0x7FFFFFFFFFFFFFFFu) > 0x7FF0000000000000u)
    return static_cast<std::uint32_t>(wide >> 63) << 31 | 0x7FC00000u |
           static_cast<std::uint32_t>(wide >> 29 & 0x3FFFFFu);
  const float f = static_cast<float>(level);
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// ReadEEPROMLevelOffset of 4 bytes: the level is 0.0 after a failed read.
inline int level(Replay &rp, std::uint16_t address, double &into) {
  Answer a = rp.in(kReqEepromRead, address, 0, 4);
  into = a.ok() ? widened(le32(a.bytes)) : 0.0;
  return a.ok() ? a.count() : 0;
}

inline bool setting(Replay &rp, std::uint8_t code, std::uint16_t value, std::uint16_t index) {
  return rp.in(code, value, index, 1).ok();
}

inline bool adc_write(Replay &rp, std::uint16_t address, std::uint16_t value) {
  Answer a = rp.in(kReqAdcWrite, value, address, 1);
  return a.ok() && a.bytes[0] == kAdcWriteAck;
}

inline constexpr std::uint8_t kAdcAddresses[15] = {0x00, 0x01, 0x03, 0x25, 0x26, 0x3D, 0x3F, 0x40,
                                                   0x41, 0x42, 0x43, 0x4A, 0xBF, 0xCF, 0xDF};
inline constexpr std::uint8_t kAdcValues[15] = {0x00, 0x00, 0x03, 0x00, 0x00, 0x20, 0xAA, 0xA8,
                                                0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};

inline int adc_configure(Replay &rp, State &e) {
  std::memcpy(e.indexADS4142_45, kAdcAddresses, 15);
  std::memcpy(e.registerADS4142_45, kAdcValues, 15);
  for (int i = 0; i < 15; ++i)
    if (!adc_write(rp, kAdcAddresses[i], kAdcValues[i])) return 0;
  return 1;
}

inline bool in_table(const State &s, std::uint16_t address) {
  for (std::uint8_t a : s.indexADS4142_45)
    if (a == address) return true;
  return false;
}

inline int adc_read(Replay &rp, const State &s, std::uint16_t address, std::uint8_t *caller) {
  if (!in_table(s, address)) return 0;
  if (!adc_write(rp, 0x00, 1)) return 0;
  Answer read = rp.in(kReqAdcRead, 0, address, 1);
  if (!read.ok()) return 0;
  if (!adc_write(rp, 0x00, 0)) return 0;
  *caller = read.bytes[0];
  return 1;
}

inline void fall_back(State &e) {
  e.hwConfigurationCode = 0x80;
  e.offsetLevel = factor(e, 0x80);
}

inline int default_front_end(Replay &rp, State &e) {
  if (!setting(rp, kReqFrontEnd, 0, kElementAtten20dB)) fall_back(e);
  const bool ok = setting(rp, kReqFrontEnd, 0, kElementLowPass30M);
  if (!ok) fall_back(e);
  return ok;
}

inline std::string printed(const char *format, double value) {
  char b[64];
  std::snprintf(b, sizeof b, format, value);
  return b;
}

inline int open_hw(Replay &rp, State &e, std::int32_t rate) {
  Answer hw = eeprom(rp, kEepromHwVersion, 2, nullptr);
  e.hwVersion = hw.ok() && hw.count() == 2 ? hw_version(hw.bytes[0], hw.bytes[1]) : 0.0f;
  rp.print(printed("\nVarnel hardware version is: %.1f", e.hwVersion));
  Answer fw = rp.in(kReqFirmwareVersion, 0, 0, 2);
  e.fwUSBversion = fw.ok() ? static_cast<float>(fw.bytes[0] + fw.bytes[1] * 0.01) : 0.0f;
  rp.print(printed("\nVarnel USB fw version is: %.1f", e.fwUSBversion));
  adc_configure(rp, e);
  rp.sleep(1);
  const std::uint8_t masks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  for (int i = 0; i < 8; ++i) {
    e.index_code[i] = masks[i];
    e.index_code_n[i] = static_cast<std::uint8_t>(~masks[i]);
  }
  setting(rp, kReqFilterCode, 0, 0);
  level(rp, kEepromGlobalLevel, e.globalOffsetLevel_dB);
  e.refOffsetLevel_dB = rate == 384000    ? static_cast<double>(5.4f)
                        : rate == 768000  ? static_cast<double>(6.2f)
                        : rate == 1536000 ? static_cast<double>(5.3f)
                                          : 0.0;
  if (rate == 1536000) rp.print("\nDEBUG: Selected 1536000Hz Ref Level dB.");
  level(rp, kEepromLowPassLevel, e.lp30MOffsetLevel_dB);
  level(rp, kEepromAttenLevel, e.attenOffsetLevel_dB);
  e.freqSamplingXil = 61440000;
  Answer offset = eeprom(rp, kEepromClockOffset, 4, nullptr);
  if (offset.ok()) e.freqSamplingXiloffset = static_cast<std::int32_t>(le32(offset.bytes));
  const int result = default_front_end(rp, e);
  e.hwConfigurationCode = 0x80;
  e.offsetLevel = factor(e, 0x80);
  e.swapIQchannels = 0;
  e.IsOpenedHw = 1;
  return result;
}

}  // namespace varnel::fault
