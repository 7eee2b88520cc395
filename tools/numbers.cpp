// SPDX-License-Identifier: MIT
#include "numbers.hpp"

#include <cerrno>
#include <cstdlib>

namespace varnel::numbers {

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

bool parse_integer(const std::string &text, long long *out) {
  std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  const bool hex =
      text.size() > at + 1 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X');
  if (hex) at += 2;
  if (!all_digits(text, at, hex)) return false;
  errno = 0;
  long long value = std::strtoll(text.c_str() + at, nullptr, hex ? 16 : 10);
  if (errno == ERANGE) return false;
  *out = text[0] == '-' ? -value : value;
  return true;
}

bool parse_in_range(const std::string &text, long long min, long long max, long long *out) {
  long long n = 0;
  if (!parse_integer(text, &n) || n < min || n > max) return false;
  *out = n;
  return true;
}

}  // namespace varnel::numbers
