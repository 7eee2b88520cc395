// SPDX-License-Identifier: MIT
// A receiver's strings come from the device and may hold any UTF-16 code
// unit: converted to UTF-8 they must make a valid JSON string (nlohmann's
// strict dump throws on anything else) and a terminal line without control
// characters.
#include "device_strings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace varnel::host {
namespace {

struct Text {
  const char *name;
  std::vector<unsigned char> utf16le;
  std::string utf8;
  std::string json;  // the string as the JSON document holds it
};
void PrintTo(const Text &t, std::ostream *os) { *os << t.name; }
class DescriptorText : public testing::TestWithParam<Text> {};

TEST_P(DescriptorText, BecomesValidUtf8AndJson) {
  const Text &t = GetParam();
  const std::string text = utf8_from_utf16le(t.utf16le.data(), static_cast<int>(t.utf16le.size()));
  EXPECT_EQ(text, t.utf8);
  std::string dumped;
  ASSERT_NO_THROW(dumped = nlohmann::json(text).dump());
  EXPECT_EQ(dumped, t.json);
  EXPECT_EQ(nlohmann::json::parse(dumped), text);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, DescriptorText,
    testing::Values(
        Text{"ascii", {'V', 0, 'R', 0, 'N', 0}, "VRN", "\"VRN\""},
        Text{"latin", {0xE9, 0x00}, "\xC3\xA9", "\"\xC3\xA9\""},
        Text{"euro", {0xAC, 0x20}, "\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        Text{
            "surrogate_pair", {0x3D, 0xD8, 0xE1, 0xDC}, "\xF0\x9F\x93\xA1", "\"\xF0\x9F\x93\xA1\""},
        Text{"high_surrogate_last", {'A', 0, 0x00, 0xD8}, "A\xEF\xBF\xBD", "\"A\xEF\xBF\xBD\""},
        Text{"low_surrogate_alone",
             {0x00, 0xDC, 'B', 0},
             "\xEF\xBF\xBD"
             "B",
             "\"\xEF\xBF\xBD"
             "B\""},
        Text{"high_then_letter",
             {0x00, 0xD8, 'C', 0},
             "\xEF\xBF\xBD"
             "C",
             "\"\xEF\xBF\xBD"
             "C\""},
        Text{"nul_newline_quote",
             {0, 0, '\n', 0, '"', 0, '\\', 0},
             std::string("\0\n\"\\", 4),
             "\"\\u0000\\n\\\"\\\\\""},
        Text{"odd_last_byte", {'D', 0, 'E'}, "D", "\"D\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Printable, ControlCharactersEscaped) {
  EXPECT_EQ(printable(std::string("VRN\x1B[2J\n\x7F-\xC3\xA9", 12)),
            "VRN\\x1B[2J\\x0A\\x7F-\xC3\xA9");
}

}  // namespace
}  // namespace varnel::host
