// SPDX-License-Identifier: MIT
// The info document: what the receiver is and holds, from its whole EEPROM
// and versions, decoded with the receiver's EEPROM codec.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "documents.hpp"
#include "eeprom.hpp"
#include "errors.hpp"
#include "hex_text.hpp"
#include "observer.hpp"
#include "receiver.hpp"
#include "versions.hpp"

// Reads a receiver's EEPROM and versions once and keeps the result as a self-contained object for
// C callers. varnel_host_read_info makes the receiver calls, decides whether enough came back,
// then has fill_info decode the raw bytes into values, warnings and finally the JSON text. The
// accessors only hand out pointers into this object, so they need no receiver, but those pointers
// end with varnel_host_info_free.
struct varnel_host_info {
  struct varnel_host_info_values values {};
  unsigned char eeprom[VARNEL_HOST_EEPROM_BYTES] = {};
  std::vector<std::string> warnings;
  std::string json;
};

namespace varnel::host {
namespace {

// The buffer is sized by the header's constant but scanned and printed by kEepromBytes, so a
// mismatch would run past its end or leave bytes out.
static_assert(VARNEL_HOST_EEPROM_BYTES == kEepromBytes,
              "the header's EEPROM size is the receiver's");

// The JSON key of each of the receiver's levels, in its order.
constexpr const char *kLevelKeys[] = {"global", "low_pass", "attenuator"};
// fill_info uses one index for kEepromLevels, kLevelKeys and levels_db, so a new level needs an
// entry at the same position in each.
static_assert(std::size(kLevelKeys) == std::size(kEepromLevels), "a level without its JSON key");
static_assert(std::size(decltype(varnel_host_info::values){}.levels_db) == std::size(kEepromLevels),
              "a level without its place in the values");

}  // namespace

// Builds the document from what was read; the control library is loaded.
void fill_info(varnel_host_receiver *rx, varnel_host_info *info) {
  const unsigned char *all = info->eeprom;
  // Levels and clock offset are named by EEPROM address, while the buffer counts from 0; this
  // converts one to the other.
  auto at = [all](std::uint16_t address) { return all + eeprom_offset(address); };
  info->values.clock_offset_hz = clock_offset_from(at(kEepromClockOffset));
  // This test comes before the level loop so that an erased EEPROM gives one warning: the loop
  // adds its own only while the list is empty.
  if (std::all_of(all, all + kEepromBytes, [](unsigned char b) { return b == 0xFF; })) {
    char erased[160];
    std::snprintf(erased, sizeof erased,
                  "the EEPROM reads as erased (all %u bytes 0xFF): no calibration, the levels "
                  "are NaN and the hardware version %.2f",
                  kEepromBytes, static_cast<double>(hw_version_from_bytes(0xFF, 0xFF)));
    info->warnings.push_back(erased);
  }
  Json levels = Json::object();
  for (std::size_t i = 0; i < std::size(kEepromLevels); ++i) {
    const EepromLevel &l = kEepromLevels[i];
    const float dB = level_from(at(l.address));
    info->values.levels_db[i] = dB;
    levels[kLevelKeys[i]] = shortest(dB);
    // With several non-finite levels, only the first in kEepromLevels order is named.
    if (!std::isfinite(dB) && info->warnings.empty())
      info->warnings.push_back(std::string("the ") + l.name + " at 0x" + hex16(l.address) +
                               " is not a finite number: the level factor cannot be formed");
  }
  const double hw = info->values.hardware_version, fw = info->values.usb_firmware_version;
  // Versions are rounded to two decimals here only, 1.234 becoming 1.23, while values keeps them
  // as read. The warnings are copied in, so they must be complete by now.
  Json doc = {{"receiver", receiver_json(rx->identity)},
              {"hardware_version", std::round(hw * 100) / 100},
              {"usb_firmware_version", std::round(fw * 100) / 100},
              {"clock_offset_hz", info->values.clock_offset_hz},
              {"levels_db", levels},
              {"eeprom", hex(all, kEepromBytes)},
              {"libraries",
               {{"control", rx->control_file},
                {"loader", rx->loader_file.empty() ? Json(nullptr) : Json(rx->loader_file)}}},
              {"warnings", info->warnings}};
  info->json = dump(doc);
}

}  // namespace varnel::host

using varnel::host::fail;

extern "C" {

// On success the caller owns *out and releases it with varnel_host_info_free. After the parameter
// check, *out is null on every failure.
int varnel_host_read_info(varnel_host_receiver *rx, varnel_host_info **out) {
  if (!rx || !out) return fail(VARNEL_HOST_ERROR_INVALID_PARAM, "");
  *out = nullptr;
  if (const int loaded = varnel_host_load_control(rx)) return loaded;
  auto *info = new (std::nothrow) varnel_host_info;
  if (!info) return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  std::uint8_t count = 0;
  int error = 0;
  {
    // The block ends the operation before the document is built, since decoding needs no receiver
    // call.
    varnel::host::Operation op(rx);
    if (op.refused()) {
      delete info;
      return fail(VARNEL_HOST_ERROR_CALL_IN_PROGRESS, "");
    }
    const varnel::host::Control &c = rx->control;
    const bool read = c.EEPROMread(rx->handle, info->eeprom, varnel::kEepromBlock,
                                   sizeof info->eeprom, &count) == 1;
    info->values.hardware_version = c.VRNhwVersion(rx->handle);
    info->values.usb_firmware_version = c.USBfwVersion(rx->handle);
    error = op.outcome(read);
  }
  // The byte count decides, not the call's return value alone: a short count is never accepted as
  // a document.
  const bool whole = count == sizeof info->eeprom && error != VARNEL_HOST_ERROR_CALL_FAILED;
  // These two errors go back unchanged, even if all the bytes had arrived.
  if (error != VARNEL_HOST_ERROR_UNPLUGGED && error != VARNEL_HOST_ERROR_NOT_ANSWERING) {
    if (!whole) {
      // The receiver still there: how much came.
      char what[96];
      std::snprintf(what, sizeof what,
                    "the EEPROM 0x%04X..0x%04X could not be read (%u of %u bytes)",
                    varnel::kEepromBlock, varnel::kEepromLast, count, varnel::kEepromBytes);
      // A short read without an error of its own becomes NO_BYTE; a more specific error keeps its
      // code and gets this text.
      error = fail(
          error == 0 || error == VARNEL_HOST_ERROR_CALL_FAILED ? VARNEL_HOST_ERROR_NO_BYTE : error,
          what);
    } else {
      // The document stands on the EEPROM; a version request that failed is listed.
      error = 0;
    }
  }
  if (error) {
    delete info;
    return error;
  }
  // Building strings and JSON can throw, and an exception must not cross the C interface.
  try {
    varnel::host::fill_info(rx, info);
  } catch (...) {
    delete info;
    return fail(VARNEL_HOST_ERROR_NO_MEM, "");
  }
  *out = info;
  return varnel::host::succeed();
}

void varnel_host_info_free(varnel_host_info *info) { delete info; }

const struct varnel_host_info_values *varnel_host_info_values(const varnel_host_info *info) {
  return info ? &info->values : nullptr;
}

const unsigned char *varnel_host_info_eeprom(const varnel_host_info *info) {
  return info ? info->eeprom : nullptr;
}

size_t varnel_host_info_warning_count(const varnel_host_info *info) {
  return info ? info->warnings.size() : 0;
}

// A null info or an index at or past the count gives null.
const char *varnel_host_info_warning(const varnel_host_info *info, size_t i) {
  return info && i < info->warnings.size() ? info->warnings[i].c_str() : nullptr;
}

const char *varnel_host_info_json(const varnel_host_info *info) {
  return info ? info->json.c_str() : nullptr;
}

}  // extern "C"
