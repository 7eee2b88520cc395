// SPDX-License-Identifier: MIT
// Reading a file a user names (an EEPROM file, a configuration image) whose
// valid size is known: a regular file only, and never more of it than could
// be valid, so /dev/zero, a FIFO or a huge sparse file cannot hold a tool up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::files {

struct Contents {
  std::vector<std::uint8_t> bytes;  // at most limit + 1: the one more shows the file is too long
  std::uint64_t size = 0;           // the file's size (at least limit + 1 when it tells less)
};

// Reads at most limit + 1 bytes of the regular file at path. Returns false
// with *reason set when it cannot: the system's text for a failed open or
// read ("No such file or directory", "Is a directory", "Permission denied",
// "Input/output error"), or "not a regular file (a character device)" and
// the like. A FIFO is refused without waiting for a writer.
bool read_bounded(const std::string &path, std::size_t limit, Contents *out, std::string *reason);

}  // namespace varnel::files
