// SPDX-License-Identifier: MIT
// The receiver's NCO: a 32-bit tuning word sent in two halves (kReqTune: low
// half in wValue, high half in wIndex), running at word x clock / 2^32 Hz.
#pragma once

#include <stdint.h>

namespace varnel {

// The tuning word from its two halves.
constexpr uint32_t nco_word(uint16_t high, uint16_t low) {
  return static_cast<uint32_t>(high) << 16 | low;
}

// The frequency the NCO runs at with `word` against a sampling clock of
// `clock` Hz, in hundredths of a hertz, rounded half up. word x clock fits 64
// bits, and the hundredths are taken from its halves, so no target needs a
// 128-bit integer (32-bit ones have none).
constexpr uint64_t nco_hundredths_hz(uint32_t word, uint32_t clock) {
  const uint64_t product = static_cast<uint64_t>(word) * clock;
  const uint64_t high = product >> 32, low = product & 0xFFFFFFFFu;
  return high * 100 + ((low * 100 + (uint64_t{1} << 31)) >> 32);
}

}  // namespace varnel
