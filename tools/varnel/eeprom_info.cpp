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
#include "json_output.hpp"
#include "output.hpp"
#include "output_file.hpp"
#include "receivers.hpp"
#include "subcommands.hpp"
#include "transfers.hpp"
#include "versions.hpp"

namespace varnel::tool {
namespace {

// The JSON key of each of the receiver's levels, in its order.
constexpr const char *kLevelKeys[] = {"global", "low_pass", "attenuator"};
// cmd_info uses one index for both tables, so they must have the same length; the order has to be
// kept by hand.
static_assert(std::size(kLevelKeys) == std::size(kEepromLevels), "a level without its JSON key");

}  // namespace

// With a file name it saves the whole EEPROM in one read and returns; without one it prints the
// values piece by piece, each through its own library call.
bool Tool::cmd_eeprom(const std::string &out) {
  if (!out.empty()) {
    // All the EEPROM holds, in the form --eeprom loads: a backup that the
    // virtual receiver can be started with.
    unsigned char all[kEepromBytes];
    std::uint8_t count = 0;
    const int r = c_.EEPROMread(usb_.handle(), all, kEepromBlock, sizeof all, &count);
    report_failures();
    // A result of 1 is not enough: the count must match as well, so a short read never becomes a
    // backup that looks complete. The output is opened only after this check, so a failed read
    // leaves an existing file alone.
    if (r != 1 || count != sizeof all) {
      if (!receiver_gone())
        complain("eeprom dump: reading 0x%04X..0x%04X gave %u of %zu bytes; %s not written",
                 kEepromBlock, kEepromLast, count, sizeof all, out.c_str());
      return false;
    }
    const files::OutputFile file = files::open_output(out);
    // An open that failed supplies its own error text and skips the write; otherwise the text
    // comes from writing and closing, so both kinds of failure end in the one message below.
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
  bool ok = true;
  // Zeroed so that bytes a failed read does not fill are printed as 00 and not as whatever was on
  // the stack.
  unsigned char block[kEepromBlockBytes] = {}, word[kEepromWordBytes] = {},
                offset[kEepromValueBytes] = {};
  std::uint8_t count = 0;
  // The &= still evaluates its right side when ok is already false, so one failed read does not
  // keep the later ones from being tried and printed.
  ok &= c_.EEPROMread(usb_.handle(), block, kEepromBlock, sizeof block, &count) == 1;
  result("eeprom 0x%04X (%u bytes): %s", kEepromBlock, kEepromBlockBytes,
         hex(block, kEepromBlockBytes / 2).c_str());
  result("                          %s",
         hex(block + kEepromBlockBytes / 2, kEepromBlockBytes / 2).c_str());
  ok &= c_.EEPROMread(usb_.handle(), word, kEepromWord, sizeof word, &count) == 1;
  result("eeprom 0x%04X word: %s", kEepromWord, hex(word, 4).c_str());
  ok &= c_.EEPROMread(usb_.handle(), offset, kEepromClockOffset, sizeof offset, &count) == 1;
  const std::int32_t clock_offset = clock_offset_from(offset);
  result("eeprom 0x%04X clock offset: %d Hz", kEepromClockOffset, clock_offset);
  for (const EepromLevel &l : kEepromLevels) {
    double dB = 0;
    // Success is any positive result here, whereas EEPROMread must return exactly 1.
    ok &= c_.ReadEEPROMLevelOffset(usb_.handle(), &dB, l.address, kEepromValueBytes) > 0;
    result("eeprom 0x%04X %s: %.4f dB", l.address, l.name, dB);
  }
  const float hw = c_.VRNhwVersion(usb_.handle());
  const float fw = c_.USBfwVersion(usb_.handle());
  result("eeprom 0x%04X hardware version: %.2f", kEepromHwVersion, static_cast<double>(hw));
  result("USB firmware version: %.2f", static_cast<double>(fw));
  // Folds the outcome of all the reads into the 1 or 0 that checked takes; the two version calls
  // have no part in it.
  return checked("eeprom dump", ok ? 1 : 0);
}

// Does all its receiver calls first, then decodes from the one copy in memory, so the clock
// offset, the levels and the hex dump come from the same read.
bool Tool::cmd_info() {
  unsigned char all[kEepromBytes];
  std::uint8_t count = 0;
  const bool read = c_.EEPROMread(usb_.handle(), all, kEepromBlock, sizeof all, &count) == 1 &&
                    count == sizeof all;
  const float hw = c_.VRNhwVersion(usb_.handle());
  const float fw = c_.USBfwVersion(usb_.handle());
  report_failures();
  // Asked before the read result is looked at, so a receiver that has gone does not also get the
  // unreadable-EEPROM message.
  if (receiver_gone()) return false;
  if (!read) {
    complain("info: the EEPROM 0x%04X..0x%04X could not be read (%u of %zu bytes)", kEepromBlock,
             kEepromLast, count, sizeof all);
    return false;
  }
  // Turns an EEPROM address into a pointer into the copy; it holds only for addresses inside the
  // range just read.
  auto at = [&all](std::uint16_t address) { return all + eeprom_offset(address); };
  const std::int32_t clock_offset = clock_offset_from(at(kEepromClockOffset));
  std::vector<std::string> warnings;
  // Tested before the levels, because four FF bytes make a float NaN: the erased warning then
  // stands for all three levels, and the loop below adds none of its own.
  if (std::all_of(all, all + sizeof all, [](unsigned char b) { return b == 0xFF; })) {
    char erased[160];
    std::snprintf(erased, sizeof erased,
                  "the EEPROM reads as erased (all %u bytes 0xFF): no calibration, the levels "
                  "are NaN and the hardware version %.2f",
                  kEepromBytes, static_cast<double>(hw_version_from_bytes(0xFF, 0xFF)));
    warnings.push_back(erased);
  }
  Json levels = Json::object();
  std::string level_text;
  for (std::size_t i = 0; i < std::size(kEepromLevels); ++i) {
    const EepromLevel &l = kEepromLevels[i];
    const float dB = level_from(at(l.address));
    levels[kLevelKeys[i]] = shortest(dB);
    char text[64];
    std::snprintf(text, sizeof text, ", %s %.4f dB", l.name, static_cast<double>(dB));
    level_text += text;
    // The empty check lets only the first level that is not finite add a warning; a later one
    // still shows its value in the text.
    if (!std::isfinite(dB) && warnings.empty())
      warnings.push_back(std::string("the ") + l.name + " at 0x" + hex16(l.address) +
                         " is not a finite number: the level factor cannot be formed");
  }
  // The path is found from the address of a function inside the control library, so it names the
  // file that was really loaded.
  const std::string control = library_path(reinterpret_cast<void *>(c_.OpenHW));
  const ListedReceiver &id = usb_.identity();
  // Warnings go out through complain in both forms; the JSON document repeats them in its own
  // list.
  for (const std::string &w : warnings) complain("info: warning: %s", w.c_str());
  // The versions are floats, and widening alone would show their error: 1.1f becomes 1.10000002…,
  // times 100 rounds to 110, and dividing gives 1.1 again.
  if (o_.json) {
    Json doc = {{"receiver", receiver_json(id)},
                {"hardware_version", std::round(static_cast<double>(hw) * 100) / 100},
                {"usb_firmware_version", std::round(static_cast<double>(fw) * 100) / 100},
                {"clock_offset_hz", clock_offset},
                {"levels_db", levels},
                {"eeprom", hex(all, sizeof all)},
                {"libraries",
                 {{"control", control},
                  {"loader", loader_file_.empty() ? Json(nullptr) : Json(loader_file_)}}},
                {"warnings", warnings}};
    write_json(dump(doc));
    return true;
  }
  result("info: receiver %s", describe(id).c_str());
  result(
      "info: hardware version %.2f, USB firmware version %.2f (to two decimals; OpenHW's "
      "own lines show them to one)",
      static_cast<double>(hw), static_cast<double>(fw));
  result("info: clock offset %d Hz%s", clock_offset, level_text.c_str());
  result("info: control library %s; loader library %s", control.c_str(),
         loader_file_.empty() ? "not loaded (init loads it)" : loader_file_.c_str());
  return true;
}

// What the reply (or, for the commands that take arguments, what was

}  // namespace varnel::tool
