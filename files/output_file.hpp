// SPDX-License-Identifier: MIT
// A file the line names for a tool to write (--pcap, eeprom dump --out),
// opened so that the open itself cannot wait: a FIFO that no process reads
// would hold a plain open for good, and through signals too, since the
// tool's handlers restart what they interrupt.
#pragma once

#include <string>

namespace varnel::files {

struct OutputFile {
  int fd = -1;           // open for writing (writes wait as usual); -1 when it cannot be
  bool regular = false;  // a regular file, which --eeprom can read back
  std::string error;     // when fd is -1: why, for "cannot write FILE: ..."
};

// Creates or truncates path. A FIFO or socket with no reader is refused at
// once; one with a reader, a terminal, /dev/null and the like are taken.
OutputFile open_output(const std::string &path);

// Writes all of data to fd and closes it; empty, or why it failed.
std::string write_and_close(int fd, const unsigned char *data, std::size_t size);

}  // namespace varnel::files
