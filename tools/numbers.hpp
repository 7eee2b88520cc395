// SPDX-License-Identifier: MIT
// The number forms the tools take on their command lines, one reading for
// varnel and varnel-sim: decimal, or hex after 0x, with an optional sign;
// nothing else (no blanks, no octal from a leading 0, no trailing text).
// Beside them the tool's frequencies, seconds and port paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace varnel::numbers {

// True when text from `from` on is one or more decimal (or, with hex, hex) digits.
bool all_digits(const std::string &text, std::size_t from, bool hex);

// False when malformed or beyond long long.
bool parse_integer(const std::string &text, long long *out);

// parse_integer, and min <= *out <= max.
bool parse_in_range(const std::string &text, long long min, long long max, long long *out);

// Hertz, with k or K for kilo, M for mega, G for giga and an optional
// exponent ("Hz" may follow): 7050000, 7050k, 7.05M, 1e6, 7.05e6, 1.2G, -1,
// -.5M. The result must be a whole number of hertz that fits the signed
// 32-bit frequency SetHWLO takes. Empty on success, else the reason.
std::string parse_frequency(const std::string &text, std::int32_t *hz);

// Seconds to the millisecond: 5, 0.3, 0. Digits with at most three after a
// point, up to a day; nothing else.
bool parse_seconds(const std::string &text, std::uint32_t *ms);

// A port path as sysfs and lsusb -t name it: the bus, a dash, then one to
// seven port numbers joined by dots (1-1, 1-4.2).
bool is_port_path(const std::string &text);

}  // namespace varnel::numbers
