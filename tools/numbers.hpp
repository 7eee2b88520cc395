// SPDX-License-Identifier: MIT
// The number forms the tools take on their command lines, one reading for
// varnel and varnel-sim: decimal, or hex after 0x, with an optional sign;
// nothing else (no blanks, no octal from a leading 0, no trailing text).
#pragma once

#include <cstddef>
#include <string>

namespace varnel::numbers {

// True when text from `from` on is one or more decimal (or, with hex, hex) digits.
bool all_digits(const std::string &text, std::size_t from, bool hex);

// False when malformed or beyond long long.
bool parse_integer(const std::string &text, long long *out);

// parse_integer, and min <= *out <= max.
bool parse_in_range(const std::string &text, long long min, long long max, long long *out);

}  // namespace varnel::numbers
