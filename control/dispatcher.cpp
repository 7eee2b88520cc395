// SPDX-License-Identifier: MIT
// Cmd_ExtIO: one numeric entry point over the library's operations, with the
// arguments and answers in a host-owned byte buffer, and the three toggles.
#include <stdio.h>

#include "binary64.hpp"
#include "command_buffer.hpp"
#include "commands.hpp"
#include "eeprom.hpp"
#include "frontend_code.hpp"
#include "requests.hpp"
#include "varnel_hw_ctrl.h"
#include "versions.hpp"

namespace {

using Handler = int (*)(libusb_device_handle *, unsigned char *);

int usb_status(libusb_device_handle *, unsigned char *buffer) {
  varnel::store_le32(buffer, static_cast<uint32_t>(UsbStatus));
  return 1;
}

// The code bit follows the request whatever the receiver answers, and the
// factor follows the code.
int switch_element(libusb_device_handle *handle, unsigned char *buffer, int32_t item, uint8_t bit) {
  const uint16_t state = varnel::widened_byte(buffer);
  if (state == varnel::kElementIn) {
    hwConfigurationCode = static_cast<uint8_t>(hwConfigurationCode | bit);
  } else {
    hwConfigurationCode = static_cast<uint8_t>(hwConfigurationCode & ~bit);
  }
  const int result = HardwareManage(handle, item, state);
  offsetLevel = CompensateLevel(hwConfigurationCode);
  return result;
}

int low_pass_switch(libusb_device_handle *handle, unsigned char *buffer) {
  return switch_element(handle, buffer, varnel::kElementLowPass30M, varnel::kCodeLowPassIn);
}

int atten_switch(libusb_device_handle *handle, unsigned char *buffer) {
  return switch_element(handle, buffer, varnel::kElementAtten20dB, varnel::kCodeAttenIn);
}

int eeprom_block(libusb_device_handle *handle, unsigned char *buffer) {
  uint8_t count = 0;
  return EEPROMread(handle, buffer, varnel::kEepromBlock, varnel::kEepromBlockBytes, &count);
}

int hw_version(libusb_device_handle *handle, unsigned char *buffer) {
  unsigned char bytes[2] = {0, 0};
  uint8_t count = 0;
  const int result =
      EEPROMread(handle, bytes, varnel::kEepromHwVersion, varnel::kHwVersionBytes, &count);
  if (result && count == varnel::kHwVersionBytes) {
    buffer[0] = bytes[0];
    buffer[1] = bytes[1];
    hwVersion = varnel::hw_version_from_bytes(bytes[0], bytes[1]);
  } else {
    buffer[0] = 0;
    buffer[1] = 0;
  }
  return result;
}

// The clock offset is read again after the word, and its bytes dropped; hosts
// see the result of that second read.
int eeprom_word(libusb_device_handle *handle, unsigned char *buffer) {
  uint8_t count = 0;
  if (!EEPROMread(handle, buffer, varnel::kEepromWord, varnel::kEepromWordBytes, &count)) return 0;
  unsigned char offset[varnel::kEepromValueBytes];
  return EEPROMread(handle, offset, varnel::kEepromClockOffset, sizeof offset, &count);
}

// The level is re-read into its object; offsetLevel is not recomputed.
int level_read(libusb_device_handle *handle, unsigned char *buffer, double *level,
               uint16_t address) {
  if (ReadEEPROMLevelOffset(handle, level, address, varnel::kEepromValueBytes) <= 0) return 0;
  varnel::store_level(buffer, varnel::binary64::to_single(*level));
  return 1;
}

int global_level(libusb_device_handle *handle, unsigned char *buffer) {
  return level_read(handle, buffer, &globalOffsetLevel_dB, varnel::kEepromGlobalLevel);
}

int low_pass_level(libusb_device_handle *handle, unsigned char *buffer) {
  return level_read(handle, buffer, &lp30MOffsetLevel_dB, varnel::kEepromLowPassLevel);
}

int atten_level(libusb_device_handle *handle, unsigned char *buffer) {
  return level_read(handle, buffer, &attenOffsetLevel_dB, varnel::kEepromAttenLevel);
}

int filter_set(libusb_device_handle *handle, unsigned char *buffer) {
  filter_code = static_cast<int16_t>(varnel::widened_byte(buffer));
  return SetExtIOfilters(handle, filter_code);
}

int adc_configure(libusb_device_handle *handle, unsigned char *) {
  return ConfigureADS4142_45(handle);
}

int adc_write(libusb_device_handle *handle, unsigned char *buffer) {
  return WriteADCregister(handle, buffer[0], buffer[1]);
}

int iq_swap(libusb_device_handle *, unsigned char *buffer) {
  swapIQchannels = varnel::iq_swap_from(buffer) ? 1 : 0;
  return 1;
}

int sampling_clock(libusb_device_handle *, unsigned char *buffer) {
  varnel::store_le32(buffer, freqSamplingXil + static_cast<uint32_t>(freqSamplingXiloffset));
  return 1;
}

struct Entry {
  varnel::Command number;
  Handler run;
};

constexpr Entry kCommands[] = {
    {varnel::kCmdUsbStatus, usb_status},
    {varnel::kCmdLowPass, low_pass_switch},
    {varnel::kCmdAtten, atten_switch},
    {varnel::kCmdEepromBlock, eeprom_block},
    {varnel::kCmdHwVersion, hw_version},
    {varnel::kCmdEepromWord, eeprom_word},
    {varnel::kCmdGlobalLevel, global_level},
    {varnel::kCmdLowPassLevel, low_pass_level},
    {varnel::kCmdAttenLevel, atten_level},
    {varnel::kCmdFilterCode, filter_set},
    {varnel::kCmdAdcConfigure, adc_configure},
    {varnel::kCmdAdcWrite, adc_write},
    {varnel::kCmdSwapIq, iq_swap},
    {varnel::kCmdSamplingClock, sampling_clock},
};

// Every command of the catalogue has a handler, and no other.
constexpr bool covers_catalogue() {
  if (sizeof kCommands / sizeof kCommands[0] != varnel::kCommandCount) return false;
  for (const Entry &entry : kCommands)
    if (varnel::command_buffer_size(entry.number) < 0) return false;
  for (std::size_t i = 0; i < varnel::kCommandCount; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (kCommands[i].number == kCommands[j].number) return false;
  return true;
}
static_assert(covers_catalogue());

// The toggle goes by the host's flag, not by the library's state, and prints
// the new state whatever the request gave. The command's byte 0 is the flag's
// least significant byte: the flag's own first byte is that only on a
// little-endian host, so the new state goes into a 1-byte command buffer.
void toggle(libusb_device_handle *handle, int32_t *flag, int32_t command, const char *on,
            const char *off) {
  *flag = *flag == 1 ? 0 : 1;
  static_assert(varnel::command_buffer_size(varnel::kCmdLowPass) == 1 &&
                varnel::command_buffer_size(varnel::kCmdAtten) == 1 &&
                varnel::command_buffer_size(varnel::kCmdSwapIq) == 1);
  unsigned char state[1] = {static_cast<unsigned char>(*flag)};
  Cmd_ExtIO(handle, command, state, 0);
  printf("%s", *flag == 1 ? on : off);
}

}  // namespace

// A null buffer for a command that reads or writes one gives 0 without a
// request instead of a crash.
extern "C" int Cmd_ExtIO(libusb_device_handle *handle, int32_t command, void *buffer,
                         int32_t /*reserved*/) {
  for (const Entry &entry : kCommands) {
    if (entry.number != command) continue;
    if (varnel::command_buffer_size(command) > 0 && buffer == nullptr) return 0;
    return entry.run(handle, static_cast<unsigned char *>(buffer));
  }
  return 0;
}

extern "C" void set_en_ext_io_LP30(libusb_device_handle *handle, int32_t *flag) {
  toggle(handle, flag, varnel::kCmdLowPass, "\nVarnel ExtIO LP 30MHz filter is active.",
         "\nVarnel ExtIO LP 30MHz filter is deactivated.");
}

extern "C" void set_en_ext_io_ATT20(libusb_device_handle *handle, int32_t *flag) {
  toggle(handle, flag, varnel::kCmdAtten, "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is active.",
         "\nVarnel ExtIO attenuator 20dB on TLQ4.0 is deactivated.");
}

extern "C" void set_en_ext_io_SWAPIQ(libusb_device_handle *handle, int32_t *flag) {
  toggle(handle, flag, varnel::kCmdSwapIq, "\nVarnel swap IQ option is active.",
         "\nVarnel swap IQ option is deactivated.");
}
