// SPDX-License-Identifier: MIT
// The EEPROM: eeprom (its values, or a backup of all of it) and info (what
// the receiver is and holds), decoded with the receiver's EEPROM codec.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "eeprom.hpp"
#include "hex_text.hpp"
#include "output.hpp"
#include "output_file.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"

namespace varnel::tool {

using host::hex;

// Works in two ways. With a path it reads the whole EEPROM in one call and writes it to that file,
// or writes nothing if the read falls short. Without one it reads value by value and prints as it
// goes, carrying on past a failed read so that the remaining values still appear.
bool Tool::cmd_eeprom(const std::string &out) {
  if (!out.empty()) {
    // All the EEPROM holds, in the form --eeprom loads: a backup that the
    // virtual receiver can be started with.
    unsigned char all[kEepromBytes];
    // The count is 8 bits wide, so a kEepromBytes above 255 could never equal it and every dump
    // would be refused below.
    std::uint8_t count = 0;
    int r = 0;
    collected(varnel_host_eeprom_read(rx(), kEepromBlock, all, sizeof all, &count, &r));
    report_failures();
    // A short read fails even when the result is 1. This comes before the output is opened, so a
    // failed read leaves an earlier backup at that path untouched.
    if (r != 1 || count != sizeof all) {
      if (!receiver_gone())
        complain("eeprom dump: reading 0x%04X..0x%04X gave %u of %zu bytes; %s not written",
                 kEepromBlock, kEepromLast, count, sizeof all, out.c_str());
      return false;
    }
    const files::OutputFile file = files::open_output(out);
    // An empty string means success from here on, whether the file could not be opened or the
    // write failed.
    const std::string failed =
        file.fd < 0 ? file.error : files::write_and_close(file.fd, all, sizeof all);
    if (!failed.empty()) {
      complain("eeprom dump: cannot write %s: %s", out.c_str(), failed.c_str());
      return false;
    }
    // --eeprom takes a regular file only: /dev/null or a pipe cannot be loaded back.
    const std::string again =
        file.regular ? " (varnel --sim --eeprom " + out + " loads them)" : std::string();
    result("eeprom: %zu bytes 0x%04X..0x%04X written to %s%s", sizeof all, kEepromBlock,
           kEepromLast, out.c_str(), again.c_str());
    return true;
  }
  // Cleared by a failed EEPROM read and never set again, so one failure decides the final status
  // although later reads succeed.
  bool ok = true;
  unsigned char block[kEepromBlockBytes] = {}, word[kEepromWordBytes] = {},
                offset[kEepromValueBytes] = {};
  std::uint8_t count = 0;
  int r = 0;
  // Every call overwrites the shared count and r, so each result has to be folded into ok before
  // the next read.
  const auto read = [&](std::uint16_t address, unsigned char *bytes, std::uint8_t length) {
    collected(varnel_host_eeprom_read(rx(), address, bytes, length, &count, &r));
    return r == 1;
  };
  ok &= read(kEepromBlock, block, sizeof block);
  result("eeprom 0x%04X (%u bytes): %s", kEepromBlock, kEepromBlockBytes,
         hex(block, kEepromBlockBytes / 2).c_str());
  result("                          %s",
         hex(block + kEepromBlockBytes / 2, kEepromBlockBytes / 2).c_str());
  ok &= read(kEepromWord, word, sizeof word);
  result("eeprom 0x%04X word: %s", kEepromWord, hex(word, 4).c_str());
  ok &= read(kEepromClockOffset, offset, sizeof offset);
  // Decoded from the four bytes just read as a block of its own, without another request.
  const std::int32_t clock_offset = clock_offset_from(offset);
  result("eeprom 0x%04X clock offset: %d Hz", kEepromClockOffset, clock_offset);
  for (const EepromLevel &l : kEepromLevels) {
    double dB = 0;
    collected(varnel_host_level_offset(rx(), l.address, &dB, &r));
    // Any positive result counts as success here, while the lambda above accepts exactly 1.
    ok &= r > 0;
    result("eeprom 0x%04X %s: %.4f dB", l.address, l.name, dB);
  }
  float hw = 0, fw = 0;
  collected(varnel_host_versions(rx(), &hw, &fw));
  result("eeprom 0x%04X hardware version: %.2f", kEepromHwVersion, static_cast<double>(hw));
  result("USB firmware version: %.2f", static_cast<double>(fw));
  return checked("eeprom dump", ok ? 1 : 0);
}

// One host call gathers everything, and the rest only formats it. The info object belongs to this
// method once the call succeeds, and both the JSON and the text path must free it.
bool Tool::cmd_info() {
  varnel_host_info *info = nullptr;
  const int error = collected(varnel_host_read_info(rx(), &info));
  report_failures();
  // Tested before the error, so a receiver that went away gets no second complaint from here.
  if (receiver_gone()) return false;
  if (error) {
    complain("info: %s", varnel_host_error_detail());
    return false;
  }
  const struct varnel_host_info_values v = *varnel_host_info_values(info);  // outlives info
  std::string level_text;
  // The level names and v.levels_db are walked with one index, so both must keep the same order.
  // Each piece starts with a comma because the text is put straight after the clock offset.
  for (std::size_t i = 0; i < std::size(kEepromLevels); ++i) {
    char text[64];
    std::snprintf(text, sizeof text, ", %s %.4f dB", kEepromLevels[i].name,
                  static_cast<double>(v.levels_db[i]));
    level_text += text;
  }
  // Warnings belong to info and must be printed before it is freed. They go to standard error, so
  // they do not mix with the JSON document.
  for (std::size_t i = 0; i < varnel_host_info_warning_count(info); ++i)
    complain("info: warning: %s", varnel_host_info_warning(info, i));
  if (o_.json) {
    write_json(varnel_host_info_json(info));
    varnel_host_info_free(info);
    return true;
  }
  varnel_host_info_free(info);
  // Either name may be null, which %s must not be given, hence the substitutes where they are
  // printed.
  const char *control = varnel_host_library_file(rx(), VARNEL_HOST_CONTROL_LIBRARY);
  const char *loader = varnel_host_library_file(rx(), VARNEL_HOST_LOADER_LIBRARY);
  result("info: receiver %s", described(varnel_host_receiver_device(rx())).c_str());
  result(
      "info: hardware version %.2f, USB firmware version %.2f (to two decimals; OpenHW's "
      "own lines show them to one)",
      static_cast<double>(v.hardware_version), static_cast<double>(v.usb_firmware_version));
  result("info: clock offset %d Hz%s", v.clock_offset_hz, level_text.c_str());
  result("info: control library %s; loader library %s", control ? control : "",
         loader ? loader : "not loaded (init loads it)");
  return true;
}

// What the reply (or, for the commands that take arguments, what was

}  // namespace varnel::tool
