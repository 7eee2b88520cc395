// SPDX-License-Identifier: MIT
// The receiver's strings: any bytes as a string descriptor's UTF-16LE text,
// and any text for a terminal line. The UTF-8 made must be valid and hold the
// descriptor's characters (U+FFFD for a surrogate without its partner); the
// line must hold no control character.
#include <vector>

#include "device_strings.hpp"
#include "fuzz_support.hpp"

namespace {

using varnel::fuzz::violated;

// The characters of valid UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF); false for anything else.
bool decode_utf8(const std::string &text, std::vector<std::uint32_t> *out) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80       ? 1
                       : lead >> 5 == 6  ? 2
                       : lead >> 4 == 14 ? 3
                       : lead >> 3 == 30 ? 4
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = c << 6 | (next & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    out->push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// The descriptor's characters, read unit by unit.
std::vector<std::uint32_t> utf16_characters(const std::uint8_t *d, std::size_t bytes) {
  std::vector<std::uint32_t> units, out;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) units.push_back(d[i] | d[i + 1] << 8);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low_next = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (high && low_next) {
      out.push_back(0x10000 + (units[i] - 0xD800) * 0x400 + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(units[i] >= 0xD800 && units[i] <= 0xDFFF ? 0xFFFD : units[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string utf8 = varnel::host::utf8_from_utf16le(data, static_cast<int>(size));
  std::vector<std::uint32_t> characters;
  if (!decode_utf8(utf8, &characters)) violated("the descriptor's text is not valid UTF-8");
  if (characters != utf16_characters(data, size))
    violated("the descriptor's characters changed on the way to UTF-8");
  // Any bytes for the terminal: control characters escaped, nothing else touched.
  const std::string raw(reinterpret_cast<const char *>(data), size);
  for (const std::string &text : {utf8, raw}) {
    const std::string line = varnel::host::printable(text);
    std::size_t controls = 0;
    for (unsigned char c : text) controls += c < 0x20 || c == 0x7F;
    if (line.size() != text.size() + 3 * controls) violated("escapes of another length");
    for (unsigned char c : line)
      if (c < 0x20 || c == 0x7F) violated("a control character on the line");
    std::vector<std::uint32_t> ignored;
    if (text == utf8 && !decode_utf8(line, &ignored)) violated("escaping broke the UTF-8");
  }
  return 0;
}
