// SPDX-License-Identifier: MIT
// A stdio stream over a descriptor that keeps the tool's and the libraries'
// lines one per line. The libraries begin each message with a newline and
// end it without one; the tool's own lines do the same and then end
// themselves. The stream writes no empty line (a newline where a line has
// just begun is dropped), so a message always starts on a line of its own
// and nothing glues to it.
#pragma once

#include <cstdio>

namespace varnel::tool {

// The stream; null when the C library cannot make one.
std::FILE *open_line_stream(int fd);

// Whether the last line written to a stream of open_line_stream() is
// unfinished (after what was flushed). False for any other stream.
bool line_open(std::FILE *stream);

}  // namespace varnel::tool
