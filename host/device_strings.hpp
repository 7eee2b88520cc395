// SPDX-License-Identifier: MIT
// The strings a receiver gives (serial number, manufacturer, product): any
// bytes the device likes, made safe for a JSON document and a terminal line.
#pragma once

#include <string>

namespace varnel::host {

// A string descriptor's UTF-16LE text (bytes after the two-byte header) as
// UTF-8; a surrogate without its partner becomes U+FFFD, an odd last byte is
// dropped.
std::string utf8_from_utf16le(const unsigned char *text, int bytes);

// The text for one line on a terminal: control characters as \xNN.
std::string printable(const std::string &text);

}  // namespace varnel::host
