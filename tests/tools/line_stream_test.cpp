// SPDX-License-Identifier: MIT
// The line stream the tool puts on standard output: what reaches the
// descriptor for what the tool and the libraries write.
#include "line_stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace varnel::tool {
namespace {

// Runs a line stream over a pipe and checks what comes out of the far end. Each case sends its
// writes in order, asks whether a line is left open, closes the stream and the write end, then
// reads the pipe dry and compares the bytes. Nothing is read until the writes are done, so a
// case's output must fit in the pipe's buffer.
struct StreamCase {
  const char *name;
  std::vector<std::string> writes;  // each flushed on its own
  std::string written;
  bool open_after;
};
// By name: gtest would otherwise print the case's raw bytes, padding and all.
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class LineStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LineStream, WritesNoEmptyLine) {
  const StreamCase &c = GetParam();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE *stream = open_line_stream(ends[1]);
  ASSERT_NE(stream, nullptr);
  for (const std::string &w : c.writes) {
    std::fputs(w.c_str(), stream);
    // Without a flush here stdio could join the writes, and no case would show a line's state
    // carrying over from one write to the next.
    ASSERT_EQ(std::fflush(stream), 0);
  }
  // Asked before fclose, after which the pointer is no longer valid.
  EXPECT_EQ(line_open(stream), c.open_after);
  std::fclose(stream);
  // The read loop ends only at end of file, which a pipe gives once no write end is open; with
  // this one open it would block.
  close(ends[1]);
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  close(ends[0]);
  EXPECT_EQ(got, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LineStream,
    ::testing::Values(
        StreamCase{"leading_newline_dropped",
                   {"\nVarnel hardware version is: 1.5"},
                   "Varnel hardware version is: 1.5",
                   true},
        StreamCase{"message_after_a_line",
                   {"open: result 1\n", "\nVarnel tuning error!"},
                   "open: result 1\nVarnel tuning error!",
                   true},
        StreamCase{"line_after_an_open_message",
                   {"USB control transfer failed towards the Varnel: ", "\n", "eeprom: done\n"},
                   "USB control transfer failed towards the Varnel: \neeprom: done\n",
                   false},
        // The transport's notice, which has no newline of its
        // own, between two messages: on a line of its own.
        StreamCase{"transfer_notice_after_a_message",
                   {"\nVarnel USB fw version is: 1.0"
                    "USB control transfer failed towards the Varnel: "
                    "\nDEBUG: Selected 1536000Hz"},
                   "Varnel USB fw version is: 1.0\n"
                   "USB control transfer failed towards the Varnel: \n"
                   "DEBUG: Selected 1536000Hz",
                   true},
        StreamCase{"transfer_notice_then_the_tool",
                   {"\nVarnel tuning error!",
                    "USB control transfer failed towards the Varnel: ", "tune: result 0\n"},
                   "Varnel tuning error!\n"
                   "USB control transfer failed towards the Varnel: \n"
                   "tune: result 0\n",
                   false},
        StreamCase{"empty_lines_inside_one_write", {"a\n\n\nb\n"}, "a\nb\n", false},
        StreamCase{"bar_then_line",
                   {"\n", "\rupload [##  ]", "\rupload [####]", "\ndone\n"},
                   "\rupload [##  ]\rupload [####]\ndone\n",
                   false},
        StreamCase{"nothing", {}, "", false}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// line_open also accepts a stream that open_line_stream did not make, and answers false.
TEST(LineStream, AnyOtherStreamHasNoOpenLine) { EXPECT_FALSE(line_open(stderr)); }

}  // namespace
}  // namespace varnel::tool
