// SPDX-License-Identifier: MIT
#include "crc_words.hpp"

#include <cstdio>

namespace varnel::image {

namespace {

// The check value in the low half of the stream word at offset (check() has
// made sure the high half is 0).
std::uint16_t stored_check(const std::uint8_t *data, std::uint32_t offset) {
  // Each stored byte has its bit order reversed, so reverse_bits comes before the two are joined,
  // high byte first. Stored 80 01 turns into 01 80 and gives 0x0180.
  return static_cast<std::uint16_t>(reverse_bits(data[offset + 2]) << 8 |
                                    reverse_bits(data[offset + 3]));
}

}  // namespace

Finding check_crc_words(const std::uint8_t *data, const std::string &name) {
  const Crcs computed = compute_crcs(data);
  // The order of this table decides which mismatch is reported when both words differ: the loop
  // returns at the first one, so the automatic word is named before the final one.
  const struct {
    std::uint32_t offset;
    std::uint16_t expected;
    const char *what;
  } words[] = {
      {kAutoCrcOffset, computed.automatic,
       "automatic CRC word computed over RCRC to the last frame word"},
      {kCrcWordOffset, computed.final, "CRC word computed over GRESTORE, LFRM, START and CTL"},
  };
  for (const auto &w : words) {
    const std::uint16_t found = stored_check(data, w.offset);
    if (found == w.expected) continue;
    // snprintf cuts the message at 319 characters. The file name is joined on only at the return,
    // as a std::string, so a long path is neither cut nor crowds out the values.
    char text[320];
    std::snprintf(text, sizeof text,
                  ": byte offset %u: expected %08X (%s), found %08X: the image is corrupt, or "
                  "its CRC words are made another way (for such a vendor image: varnel-image check "
                  "--no-crc, or build with -DVARNEL_IMAGE_CRC=OFF)",
                  static_cast<unsigned>(w.offset), static_cast<unsigned>(w.expected), w.what,
                  static_cast<unsigned>(found));
    return {false, name + text};
  }
  return {true, "both CRC words match the stream"};
}

}  // namespace varnel::image
