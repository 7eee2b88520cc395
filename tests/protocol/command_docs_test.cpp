// SPDX-License-Identifier: MIT
// Every place that lists the Cmd_ExtIO commands for a reader names exactly
// the commands of the table: the public header, the host guide's table and
// the manual page. A command added to one and not the others fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands.hpp"

namespace varnel {
namespace {

std::string file(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<int> numbers_in(const std::string &text) {
  std::set<int> found;
  const std::regex number("\\d+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    found.insert(std::stoi(it->str()));
  return found;
}

std::set<int> table() {
  std::set<int> numbers;
  for (const CommandBuffer &c : kCommandBuffers) numbers.insert(c.command);
  return numbers;
}

// The numbers in the text after `before` up to `until`, newlines and man
// page escapes taken out.
std::set<int> listed(const std::string &path, const std::string &before, const std::string &until) {
  const std::string text = file(path);
  const std::size_t from = text.find(before);
  if (from == std::string::npos) return {};
  const std::size_t start = from + before.size();
  const std::size_t end = text.find(until, start);
  return numbers_in(text.substr(start, end - start));
}

TEST(CommandDocs, ThePublicHeaderNamesEveryCommand) {
  EXPECT_EQ(listed(VARNEL_SOURCE_DIR "/control/varnel_hw_ctrl.h", "Runs numeric command", "with"),
            table());
}

TEST(CommandDocs, TheManualPageNamesEveryCommand) {
  EXPECT_EQ(listed(VARNEL_SOURCE_DIR "/man/varnel.1", "commands Cmd_ExtIO handles (", ")"),
            table());
}

TEST(CommandDocs, TheHostGuideHasARowForEveryCommand) {
  std::istringstream guide(file(VARNEL_SOURCE_DIR "/docs/host-guide.md"));
  std::set<int> rows;
  const std::regex row("^\\| (\\d+) \\| .*");
  std::smatch m;
  bool in_table = false;
  for (std::string line; std::getline(guide, line);) {
    if (line.starts_with("| cmd |")) in_table = true;
    if (in_table && line.empty()) break;
    if (in_table && std::regex_match(line, m, row)) rows.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(rows, table());
}

}  // namespace
}  // namespace varnel
