// SPDX-License-Identifier: MIT
#include "numbers.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace varnel::numbers {

// The parsers below run this check before they convert, so strtoll, strtoull and atoi never meet a
// blank, a sign or trailing text that they would quietly accept. An empty rest counts as false,
// which is what refuses a bare sign or a bare 0x.
bool all_digits(const std::string &s, std::size_t from, bool hex) {
  if (from >= s.size()) return false;
  for (std::size_t i = from; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const bool digit = c >= '0' && c <= '9';
    const bool hexdigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!(digit || (hex && hexdigit))) return false;
  }
  return true;
}

// The sign and the 0x prefix are stepped over and the sign is applied at the end, so -0x10
// converts 10 in base 16 and gives -16. A second sign fails the digit check. *out is written only
// on success.
bool parse_integer(const std::string &text, long long *out) {
  std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  const bool hex =
      text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
  if (hex) at += 2;
  if (!all_digits(text, at, hex)) return false;
  // strtoll sets errno on overflow but does not clear it, so an ERANGE left by an earlier call
  // would otherwise refuse a good number.
  errno = 0;
  long long value = std::strtoll(text.c_str() + at, nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return false;
  *out = text[0] == '-' ? -value : value;
  return true;
}

// Parses into a local first, so a number outside the range leaves *out as it was.
bool parse_in_range(const std::string &text, long long min, long long max, long long *out) {
  long long n = 0;
  if (!parse_integer(text, &n) || n < min || n > max) return false;
  *out = n;
  return true;
}

// Strips the text from the outside in (Hz, unit, sign, exponent) and gathers unit and exponent in
// one power of ten. 7.05M becomes digits 705 and scale 6 - 2 = 4, hence 7050000. *hz is written
// only when the returned string is empty.
std::string parse_frequency(const std::string &given, std::int32_t *hz) {
  const std::string malformed = "not a frequency: '" + given +
                                "' (give Hz, or k / M / G, or an exponent, e.g. 7050000, 7050k, "
                                "7.05M, 7.05e6)";
  std::string text = given;
  // Hz has to go first so that the unit letter is the last character, as in 7MHz.
  if (text.size() > 2 && (text.ends_with("Hz") || text.ends_with("hz")))
    text.resize(text.size() - 2);
  int scale = 0;  // power of ten
  if (!text.empty()) {
    const char unit = text.back();
    // A lowercase m reads as milli and a lowercase g as no prefix at all:
    // refused, so that 1mHz never tunes to 1 MHz.
    if (unit == 'm' || unit == 'g')
      return "not a frequency: '" + given + "' (" + (unit == 'm' ? "m is milli" : "g is no unit") +
             "; write " + (unit == 'm' ? "M for megahertz" : "G for gigahertz") + ")";
    scale = unit == 'k' || unit == 'K' ? 3 : unit == 'M' ? 6 : unit == 'G' ? 9 : 0;
    if (scale) text.pop_back();
  }
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.erase(0, 1);
  if (const std::size_t e = text.find_first_of("eE"); e != std::string::npos) {
    std::string power = text.substr(e + 1);
    text.resize(e);
    const bool down = !power.empty() && power[0] == '-';
    if (!power.empty() && (power[0] == '-' || power[0] == '+')) power.erase(0, 1);
    if (!all_digits(power, 0, false)) return malformed;
    // Beyond six digits the power only decides between out of range and a fraction.
    const int magnitude = power.size() > 6 ? 1000000 : std::atoi(power.c_str());
    scale += down ? -magnitude : magnitude;
  }
  const std::size_t point = text.find('.');
  std::string digits = text, fraction;
  if (point != std::string::npos) {
    digits = text.substr(0, point);
    fraction = text.substr(point + 1);
  }
  // A digit is needed on at least one side of the point, and a point needs digits after it: .5
  // passes, 5. does not.
  if ((digits.empty() && fraction.empty()) || (!digits.empty() && !all_digits(digits, 0, false)) ||
      (!fraction.empty() && !all_digits(fraction, 0, false)) ||
      (point != std::string::npos && fraction.empty()))
    return malformed;
  // Exact in integers: the significant digits, scaled by ten to the power of
  // the unit and the exponent less the fraction's length.
  std::string all = digits + fraction;
  scale -= static_cast<int>(fraction.size());
  // For a zero nothing is left, so the scale no longer matters and 0e-9 is 0.
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  // Without this 1.0 would keep scale -1 and be refused as a fraction.
  while (!all.empty() && all.back() == '0') {
    all.pop_back();
    ++scale;
  }
  const std::string range =
      "frequency out of range: '" + given + "' (SetHWLO takes -2147483648 to 2147483647 Hz)";
  // At most ten digits: 64 bits hold it on every target (there is no
  // 128-bit integer on 32-bit ones).
  std::int64_t value = 0;
  if (!all.empty()) {
    if (scale < 0) return "not a whole number of hertz: '" + given + "'";
    // Checked before multiplying, so value stays below ten to the tenth; 3000000000 passes here
    // and fails the 32-bit check.
    if (all.size() + static_cast<std::size_t>(scale) > 10) return range;
    value = std::strtoll(all.c_str(), nullptr, 10);
    for (; scale > 0; --scale) value *= 10;
  }
  if (negative) value = -value;
  // Compared after the sign is applied, because -2147483648 fits and 2147483648 does not.
  if (value < INT32_MIN || value > INT32_MAX) return range;
  *hz = static_cast<std::int32_t>(value);
  return {};
}

bool parse_seconds(const std::string &text, std::uint32_t *ms) {
  constexpr std::uint32_t kMaxMs = 86400u * 1000u;
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Five digits are enough for the 86400 seconds of a day.
  if (!all_digits(whole, 0, false) || whole.size() > 5) return false;
  if (point != std::string::npos && (!all_digits(fraction, 0, false) || fraction.size() > 3))
    return false;
  std::uint64_t value = std::strtoull(whole.c_str(), nullptr, 10) * 1000;
  // The first fraction digit is worth 100 ms, so 1.25 gives 1000 + 200 + 50.
  std::uint32_t scale = 100;
  for (char c : fraction) {
    value += static_cast<std::uint64_t>(c - '0') * scale;
    scale /= 10;
  }
  if (value > kMaxMs) return false;
  *ms = static_cast<std::uint32_t>(value);
  return true;
}

bool is_port_path(const std::string &text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos || !all_digits(text.substr(0, dash), 0, false)) return false;
  std::size_t ports = 0, from = dash + 1;
  for (;;) {
    const std::size_t dot = text.find('.', from);
    const std::string port = text.substr(from, dot == std::string::npos ? dot : dot - from);
    // An empty piece fails here, which refuses a trailing or doubled dot.
    if (!all_digits(port, 0, false) || ++ports > 7) return false;
    if (dot == std::string::npos) return true;
    from = dot + 1;
  }
}

}  // namespace varnel::numbers
