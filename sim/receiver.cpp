// SPDX-License-Identifier: MIT
#include "receiver.hpp"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bounded_read.hpp"
#include "bytes.hpp"
#include "eeprom.hpp"
#include "layout.hpp"
#include "nco.hpp"
#include "requests.hpp"
#include "versions.hpp"

namespace varnel::sim {

namespace {

// Models the receiver's side of vendor requests: control checks the request's type, direction and
// length, then reads or changes the public state. A configuration runs as begin, data chunks, then
// status; the image is judged only at status, and that verdict sets configured, which the FIFO
// restart query depends on. The EEPROM is filled from a calibration at construction and can be
// replaced from a file.
std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The FPGA accepts exactly what the image tool accepts: the whole layout.
bool image_accepted(const std::uint8_t *image, std::size_t size) {
  return varnel::image::check(image, size, "upload").ok;
}

}  // namespace

Eeprom make_eeprom(const Calibration &c) {
  Eeprom eeprom;
  eeprom.fill(0xFF);
  // The block and word the host reads raw: a recognisable pattern.
  for (std::size_t i = 0; i < kEepromBlockBytes; ++i)
    eeprom[i] = static_cast<std::uint8_t>(0x56 + i);
  const auto at = [&eeprom](std::uint16_t address) {
    return eeprom.data() + eeprom_offset(address);
  };
  // Stored low byte first: 0x56, 0x52, 0x4E, 0x4C, which is V, R, N, L in address order.
  store_le32(at(kEepromWord), 0x4C4E5256);  // "VRNL"
  store_clock_offset(at(kEepromClockOffset), c.clock_offset_Hz);
  store_level(at(kEepromGlobalLevel), c.global_level_dB);
  store_level(at(kEepromLowPassLevel), c.lowpass_level_dB);
  store_level(at(kEepromAttenLevel), c.atten_level_dB);
  at(kEepromHwVersion)[0] = static_cast<std::uint8_t>(c.hw_whole);
  at(kEepromHwVersion)[1] = static_cast<std::uint8_t>(c.hw_tenths);
  return eeprom;
}

Receiver::Receiver() : eeprom(make_eeprom(Calibration{})) {}

bool Receiver::load_eeprom_file(const std::string &path, std::string *error) {
  files::Contents file;
  std::string reason;
  if (!files::read_bounded(path, kEepromSize, &file, &reason)) {
    if (error) *error = "cannot read EEPROM file " + path + ": " + reason;
    return false;
  }
  if (file.bytes.size() != kEepromSize) {
    if (error)
      *error = "EEPROM file " + path + " holds " + std::to_string(file.size) + " bytes, expected " +
               std::to_string(kEepromSize) + " (0x" + hex4(kEepromBlock) + " to 0x" +
               hex4(kEepromLast) + ")";
    return false;
  }
  // Reached only with exactly kEepromSize bytes, so a failed load leaves the previous EEPROM
  // contents in place.
  std::memcpy(eeprom.data(), file.bytes.data(), kEepromSize);
  return true;
}

int Receiver::eeprom_read(std::uint16_t address, std::uint16_t length, unsigned char *data) const {
  // Outside the programmed range the EEPROM reads as erased.
  for (std::uint32_t i = 0; i < length; ++i) {
    // Each byte is range-checked alone, so a read may run off the end: address 0x404E with length
    // 4 gives the last two bytes, then 0xFF twice. The 32-bit sum does not wrap past 0xFFFF.
    const std::uint32_t at = static_cast<std::uint32_t>(address) + i;
    data[i] =
        (at >= kEepromBase && at < kEepromBase + kEepromSize) ? eeprom[at - kEepromBase] : 0xFF;
  }
  return length;
}

std::uint8_t Receiver::config_status() const {
  // The size test comes first, as back() needs a non-empty vector. One byte too many or too few
  // gives status 0.
  if (upload.size() != kImageSize + 1 || upload.back() != kImageClosingByte) return 0;
  return image_accepted(upload.data(), kImageSize) ? status_when_configured : 0;
}

int Receiver::control(const Setup &s, unsigned char *data) {
  const bool in = s.is_in();
  // Every vendor request but the image chunks is IN with a data stage.
  if ((s.bmRequestType & 0x60) != 0x40) return LIBUSB_ERROR_PIPE;
  // Handled ahead of the IN check below because this is the one OUT request; chunks may be any
  // size, since only the total counts.
  if (s.bRequest == kReqConfigData) {
    if (in || !uploading) return LIBUSB_ERROR_PIPE;
    upload.insert(upload.end(), data, data + s.wLength);
    return s.wLength;
  }
  // From here data has room for at least one byte, which one_byte relies on.
  if (!in || s.wLength == 0) return LIBUSB_ERROR_PIPE;

  auto one_byte = [&](std::uint8_t value) {
    data[0] = value;
    return 1;
  };
  switch (s.bRequest) {
    case kReqEepromRead:
      return eeprom_read(s.wValue, s.wLength, data);
    case kReqConfigBegin:
      upload.clear();
      uploading = true;
      // A new upload drops the earlier configuration at once, even if it is never finished.
      configured = false;
      return one_byte(0x00);
    case kReqConfigStatus: {
      // Taken before uploading is cleared. Asking again without a new begin yields 0 and clears
      // configured.
      const std::uint8_t status = uploading ? config_status() : 0;
      uploading = false;
      configured = status != 0;
      return one_byte(status);
    }
    case kReqFifoRestartQuery:
      return one_byte(configured && fifo_restart_wanted ? 0x01 : 0x00);
    case kReqFifoInit:
      fifo = FifoState::Initialised;
      return one_byte(0x00);
    case kReqFifoStart:
      fifo = FifoState::Running;
      return one_byte(0x00);
    case kReqFifoStop:
      fifo = FifoState::Stopped;
      return one_byte(0x00);
    case kReqAdcWrite:
      if (s.wIndex > 0xFF) return one_byte(0x00);  // no such register: not acknowledged
      // Only the low byte is kept: wValue 0x0123 stores 0x23.
      adc[s.wIndex] = static_cast<std::uint8_t>(s.wValue);
      return one_byte(kAdcWriteAck);
    case kReqAdcRead:
      // The ADC drives its readout only while register 0x00 holds 1.
      return one_byte(s.wIndex <= 0xFF && adc[0] == 1 ? adc[s.wIndex] : 0x00);
    case kReqTune:
      nco_word = varnel::nco_word(s.wIndex, s.wValue);
      return one_byte(0x00);
    case kReqFilterCode:
      filter_code = s.wValue;
      return one_byte(0x00);
    case kReqFrontEnd:
      elements[s.wIndex] = s.wValue;
      return one_byte(0x00);
    case kReqFirmwareVersion: {
      const std::uint8_t version[kFirmwareVersionBytes] = {fw_major, fw_minor};
      // A wLength of 1 gets the major number alone; a longer request is not padded.
      const int n = std::min<int>(s.wLength, kFirmwareVersionBytes);
      std::memcpy(data, version, n);
      return n;
    }
    default:
      return LIBUSB_ERROR_PIPE;
  }
}

}  // namespace varnel::sim
