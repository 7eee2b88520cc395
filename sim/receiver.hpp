// SPDX-License-Identifier: MIT
// A software model of the Varnel receiver's USB firmware and FPGA: answers
// every vendor request of the catalogue with real state. It knows nothing of
// libusb or usbfs; the fronts (in-process fake, umockdev) feed it transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "requests.hpp"
#include "setup.hpp"

namespace varnel::sim {

using usb::Setup;

// What a calibrated receiver holds in its EEPROM.
struct Calibration {
  std::int8_t hw_whole = 1;
  std::int8_t hw_tenths = 5;
  float global_level_dB = -1.25f;
  float lowpass_level_dB = 0.5f;
  float atten_level_dB = 20.5f;
  std::int32_t clock_offset_Hz = -1500;
};

inline constexpr std::uint16_t kEepromBase = kEepromBlock;
inline constexpr std::size_t kEepromSize = kEepromBytes;  // 0x4000 to 0x404F
using Eeprom = std::array<std::uint8_t, kEepromSize>;

// The 80 EEPROM bytes of a unit with this calibration; unused bytes 0xFF.
Eeprom make_eeprom(const Calibration &calibration);

enum class FifoState { Idle, Initialised, Running, Stopped };

class Receiver {
 public:
  Receiver();  // the default calibrated unit, firmware 1.05

  // Answers one control transfer. data holds wLength bytes: for an IN request
  // room for the reply, for an OUT request what the host sent. Returns the
  // number of bytes moved, or a negative libusb error code (a stall is
  // LIBUSB_ERROR_PIPE, which the model gives for every unknown request).
  int control(const Setup &setup, unsigned char *data);

  // Loads an 80-byte EEPROM file (0x4000 to 0x404F); false with a one-line
  // reason naming the file on error: not readable (with the system's reason),
  // not a regular file, or of another size. Reads at most 81 bytes.
  bool load_eeprom_file(const std::string &path, std::string *error);

  // --- State, public so tests and tools can look at and set it ---
  Eeprom eeprom;
  std::uint8_t fw_major = 1;
  std::uint8_t fw_minor = 5;
  std::array<std::uint8_t, 256> adc{};              // ADC register file; 0x00 = 1 enables readout
  std::uint32_t nco_word = 0;                       // last word of request 0xF2
  std::map<std::uint16_t, std::uint16_t> elements;  // front-end element -> state (0xF7)
  std::uint16_t filter_code = 0;                    // last code of request 0xF6
  FifoState fifo = FifoState::Idle;

  // Configuration engine: 0xE3 starts an upload, 0xE4 collects it, 0xE5
  // reports 1 only for a complete, well-formed image plus the closing byte.
  std::vector<std::uint8_t> upload;
  bool uploading = false;
  bool configured = false;
  bool fifo_restart_wanted = true;  // bit 0 of the 0xF8 reply after a configuration
  std::uint8_t status_when_configured = 1;

 private:
  int eeprom_read(std::uint16_t address, std::uint16_t length, unsigned char *data) const;
  std::uint8_t config_status() const;
};

}  // namespace varnel::sim
