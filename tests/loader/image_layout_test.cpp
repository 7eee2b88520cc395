// SPDX-License-Identifier: MIT
// The image checker, the stand-in generator and the varnel-image tool.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "crc_words.hpp"
#include "layout.hpp"
#include "support.hpp"

namespace varnel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An unopenable file gives an empty vector, not an error, so a wrong path shows up later as a size
// or comparison failure in the test that used it.
Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates first, so a shorter image written over a longer one leaves no old tail behind.
void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Both files are read once, on the first call, and shared by the tests that follow. The reference
// is const for that reason: a test that wants to damage an image copies it into its own Bytes
// first. Any rate other than 1536000 selects the 768000 file.
const Bytes &stand_in(std::uint32_t rate) {
  static const Bytes fast = read_file(VARNEL_STAND_IN_1536000);
  static const Bytes slow = read_file(VARNEL_STAND_IN_768000);
  return rate == 1536000 ? fast : slow;
}

// A stream word written in stored form (every byte's bits reversed).
void put_word(Bytes &image, std::size_t offset, std::uint32_t word) {
  // The most significant byte goes first, and only the bits within each byte are reversed.
  // 0x30014001 splits into 30 01 40 01 and is stored as 0C 80 02 80.
  for (int i = 0; i < 4; ++i)
    image[offset + i] = image::reverse_bits(static_cast<std::uint8_t>(word >> (24 - 8 * i)));
}

TEST(StandIns, RegenerateByteForByteAndPassTheCheck) {
  for (std::uint32_t rate : image::kRates) {
    SCOPED_TRACE(rate);
    const Bytes &file = stand_in(rate);
    // Fatal, because a missing file reads as empty and the checks below would only repeat that
    // failure in a less clear form.
    ASSERT_EQ(file.size(), 212392u);
    EXPECT_TRUE(image::make_stand_in(rate) == file);
    const image::Finding f = image::check(file.data(), file.size(), "stand-in");
    EXPECT_TRUE(f.ok) << f.message;
  }
  // A rate without an image is answered with an empty result, which the caller has to test for.
  EXPECT_TRUE(image::make_stand_in(384000).empty());
}

// As the vendor's pair: 103,614 bytes apart, all in the frame data (bytes 80
// to 212,047) and the low half of the automatic CRC word (212,050 and 212,051).
TEST(StandIns, DifferOnlyInFrameDataAndTheAutomaticCrc) {
  const Bytes &a = stand_in(1536000), &b = stand_in(768000);
  std::size_t differing = 0, outside = 0;
  // Both images are indexed with the length of the first, so the comparison relies on the two
  // having equal size.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    if (!((i >= 80 && i < 212048) || i == 212050 || i == 212051)) ++outside;
  }
  EXPECT_EQ(differing, 103614u);
  EXPECT_EQ(outside, 0u);
  // Both low bytes have to differ between this pair, not just one of them. They are part of the
  // exact count above, so a generator change that altered either CRC byte would also move that
  // total.
  EXPECT_NE(a[212050], b[212050]);
  EXPECT_NE(a[212051], b[212051]);
}

// The stored CRC words are the ones the stream implies; the final one covers
// only the writes after the automatic CRC word, so frame data leaves it alone.
TEST(StandIns, CrcWordsFollowTheStream) {
  for (std::uint32_t rate : image::kRates) {
    Bytes image = stand_in(rate);
    const image::Crcs crcs = image::compute_crcs(image.data());
    // Writing the computed words over a copy and comparing whole images checks the offsets, the
    // byte order and the zero high halves along with the two CRC values.
    Bytes expected = image;
    put_word(expected, image::kAutoCrcOffset, crcs.automatic);
    put_word(expected, image::kCrcWordOffset, crcs.final);
    EXPECT_TRUE(expected == image) << rate;

    // Offset 1000 lies in the frame data, so one flipped bit there must reach the automatic CRC
    // and leave the final one as it was.
    image[1000] ^= 0x10;
    const image::Crcs changed = image::compute_crcs(image.data());
    EXPECT_NE(changed.automatic, crcs.automatic);
    EXPECT_EQ(changed.final, crcs.final);
  }
}

std::uint32_t word_at(const Bytes &image, std::size_t offset) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | image::reverse_bits(image[offset + i]);
  return word;
}

// A read packet's words are the device's answer, not configuration: the
// CRC leaves them out. Two NOOPs in a row become a one-word read of the FAR
// register (type 1, op 1, register 1, count 1) and the word it reads: both
// CRC words stay as they were.
TEST(StandIns, ReadPacketsStayOutOfTheCrc) {
  constexpr std::uint32_t kNoop = 0x20000000, kReadFar = 0x28002001;
  for (std::uint32_t rate : image::kRates) {
    Bytes image = stand_in(rate);
    const image::Crcs crcs = image::compute_crcs(image.data());
    std::size_t at = 8;
    while (at + 8 <= image.size() &&
           !(word_at(image, at) == kNoop && word_at(image, at + 4) == kNoop))
      at += 4;
    ASSERT_LT(at + 8, image::kCrcWordOffset) << "no two NOOPs before the CRC register's write";
    put_word(image, at, kReadFar);
    const image::Crcs read = image::compute_crcs(image.data());
    EXPECT_EQ(read.automatic, crcs.automatic) << rate;
    EXPECT_EQ(read.final, crcs.final) << rate;
  }
}

// The 37-bit step: data bits then address bits, least significant first.
TEST(Crc, AddressBitsFollowTheDataBits) {
  EXPECT_EQ(image::crc_add(0, 0, 0), 0);
  // A single 1 fed last (address bit 4) shifts in one feedback: the polynomial.
  EXPECT_EQ(image::crc_add(0, 0, 0x10), 0x8005);
  // The same 1 as data bit 31 is followed by five more shifts.
  std::uint16_t crc = 0x8005;
  // Each pass is one shift with a zero input bit: when the top bit is set, the polynomial is
  // folded in after the shift, and the cast drops bit 16. From 0x8005 the values are 800F, 801B,
  // 8033, 8063 and 80C3, so 0x80C3 is what data bit 31 must give.
  for (int i = 0; i < 5; ++i)
    crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
  EXPECT_EQ(image::crc_add(0, 0x80000000u, 0), crc);
  EXPECT_EQ(image::crc_add(0, 0, 0x20), 0);  // only five address bits count
}

// One way to damage a good image and the exact text it must produce. The message is compared in
// full, so rewording a refusal in the checker means changing it here too.
struct Corruption {
  const char *name;
  std::function<void(Bytes &)> apply;
  const char *message;  // the whole refusal after "name: "
  // Makes GoogleTest print the case name in place of a dump of the object's bytes.
  friend void PrintTo(const Corruption &c, std::ostream *os) { *os << c.name; }
};

class Refused : public ::testing::TestWithParam<Corruption> {};

TEST_P(Refused, WithItsOwnMessage) {
  Bytes image = stand_in(768000);
  GetParam().apply(image);
  // The name is only a label for the message; the bytes come from memory and no bad.bit has to
  // exist.
  const image::Finding f = image::check(image.data(), image.size(), "bad.bit");
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.message, std::string("bad.bit: ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Refused,
    ::testing::Values(
        Corruption{"short", [](Bytes &b) { b.resize(212000); },
                   "byte offset 212000: expected 212392 bytes, found the end of the file after "
                   "212000"},
        Corruption{"long", [](Bytes &b) { b.resize(212400, 0x04); },
                   "byte offset 212392: expected the end of the image after 212392 bytes, found 8 "
                   "more bytes"},
        Corruption{"not_bit_reversed",
                   [](Bytes &b) {
                     // Reversing the whole stored image gives back stream order: the stored 55 99
                     // AA 66 at offset 4 becomes AA 99 55 66. The checker recognises this pattern
                     // and adds advice on how to convert the file.
                     for (auto &x : b) x = image::reverse_bits(x);
                   },
                   "byte offset 4: expected the synchronisation word in stored form, 55 99 AA 66, "
                   "found AA 99 55 66: the bytes are in stream order; reverse the bit order of "
                   "every byte to get the stored form"},
        Corruption{"cor_header_changed", [](Bytes &b) { put_word(b, 24, 0x30014001); },
                   "byte offset 24: expected 30012001 (type 1 write to COR; stored 0C 80 04 80), "
                   "found 30014001 (stored 0C 80 02 80)"},
        Corruption{"idcode_of_another_device", [](Bytes &b) { put_word(b, 36, 0x01414093); },
                   "byte offset 36: expected 0141C093 (device identification of the XC3S400; "
                   "stored 80 82 03 C9), found 01414093 (stored 80 82 02 C9)"},
        Corruption{"fdri_word_count", [](Bytes &b) { put_word(b, 76, 0x5000CE00); },
                   "byte offset 76: expected 5000CF00 (type 2 write to FDRI of 52,992 words of "
                   "frame data; stored 0A 00 F3 00), found 5000CE00 (stored 0A 00 73 00)"},
        Corruption{"automatic_crc_high_half", [](Bytes &b) { put_word(b, 212048, 0x12340000); },
                   "byte offset 212048: expected 0000xxxx (automatic CRC word: a 16-bit check "
                   "value in the low half), found 12340000 (stored 48 2C 00 00)"},
        // One no-operation packet missing: everything after it moves up a
        // word and the file is filled up to the size again.
        Corruption{"truncated_padding",
                   [](Bytes &b) {
                     // The removed packet belongs to a run of identical ones, so the shift cannot
                     // be seen until the run ends. At 212340 the checker finds 30008001, which
                     // stood at 212344 before the removal.
                     b.erase(b.begin() + 212068, b.begin() + 212072);
                     // The four bytes are the stored form of 20000000. Without them the image
                     // would be too short and the size check would refuse it before the layout was
                     // compared.
                     b.insert(b.end(), {0x04, 0, 0, 0});
                   },
                   "byte offset 212340: expected 20000000 (no-operation packet (69 after LFRM); "
                   "stored 04 00 00 00), found 30008001 (stored 0C 00 01 80)"},
        Corruption{"final_padding", [](Bytes &b) { b.back() = 0x01; },
                   "byte offset 212388: expected 20000000 (no-operation packet (4 after DESYNC); "
                   "stored 04 00 00 00), found 20000080 (stored 04 00 00 01)"}),
    [](const auto &info) { return std::string(info.param.name); });

// A byte changed anywhere is refused: a fixed word by the layout, frame data
// and the CRC words by the CRC words. Every byte outside the frame data and a
// spread of frame bytes (each CRC over the image takes milliseconds).
TEST(CrcWords, EverySingleByteCorruptionIsRefused) {
  // The unchanged image has to pass first; otherwise a refusal below would say nothing about the
  // changed byte.
  const Bytes &good = stand_in(1536000);
  ASSERT_TRUE(image::check_crc_words(good.data(), "good").ok);
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t at = 0; at < good.size(); ++at)
    if (at < image::kFrameOffset || at >= image::kAutoCrcOffset) offsets.push_back(at);
  // The stride is one more than a multiple of four, so successive samples fall on different bytes
  // of a word. From 80 it gives 128 offsets, the last being 210519, which is why the final frame
  // byte is added separately.
  for (std::uint32_t at = image::kFrameOffset; at < image::kAutoCrcOffset; at += 1657)
    offsets.push_back(at);
  offsets.push_back(image::kAutoCrcOffset - 1);
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    Bytes image = good;
    // The bit moves on with the index, so the changes are spread over the eight bit positions
    // instead of testing the same one throughout.
    image[offsets[i]] ^= static_cast<std::uint8_t>(1u << (i % 8));
    // The layout check runs first, and the costly CRC pass is skipped when it has already refused
    // the image. Either refusal is enough.
    const bool refused = !image::check(image.data(), image.size(), "bad").ok ||
                         !image::check_crc_words(image.data(), "bad").ok;
    if (!refused) {
      ++accepted;
      // A non-fatal failure, so one run lists each offset that got through.
      ADD_FAILURE() << "accepted with byte " << offsets[i] << " changed";
    }
  }
  EXPECT_EQ(accepted, 0u) << "of " << offsets.size();
}

// A change the layout check lets pass and the CRC check must catch. A damaged frame byte is
// reported at the automatic CRC word, not at the byte itself, because the CRC cannot tell where
// the change was.
struct CrcCorruption {
  const char *name;
  std::uint32_t byte;        // changed (every bit inverted)
  std::uint32_t refused_at;  // the CRC word reported
};
void PrintTo(const CrcCorruption &c, std::ostream *os) { *os << c.name; }

class CrcRefused : public ::testing::TestWithParam<CrcCorruption> {};

// The refusal names the word's offset, the value the stream implies, the one
// stored, and the way out for a vendor image.
TEST_P(CrcRefused, WithBothValuesAndTheWayOut) {
  const CrcCorruption &c = GetParam();
  const Bytes &good = stand_in(768000);
  Bytes image = good;
  image[c.byte] ^= 0xFF;
  // Proves that the layout accepts the damaged image, so the refusal tested below can come only
  // from the CRC words.
  ASSERT_TRUE(image::check(image.data(), image.size(), "bad.bit").ok);
  // Computed from the damaged image, because the message must give the value implied by the bytes
  // as they now stand, not by the good file.
  const image::Crcs implied = image::compute_crcs(image.data());
  const std::uint16_t expected =
      c.refused_at == image::kAutoCrcOffset ? implied.automatic : implied.final;
  // The check value sits in the last two bytes of the word, high byte first, each with its bits
  // reversed. Stored bytes 48 2C read back as 0x1234.
  const std::uint16_t found =
      static_cast<std::uint16_t>(image::reverse_bits(image[c.refused_at + 2]) << 8 |
                                 image::reverse_bits(image[c.refused_at + 3]));
  ASSERT_NE(expected, found);
  char values[64];
  // Eight digits for a 16-bit value, because the message shows the whole word and its high half is
  // zero: 0x1234 appears as 00001234.
  std::snprintf(values, sizeof values, ": expected %08X (", expected);
  const image::Finding f = image::check_crc_words(image.data(), "bad.bit");
  EXPECT_FALSE(f.ok);
  // rfind with position 0 can match only at the start, so a result of 0 means that the message
  // begins with this text.
  EXPECT_EQ(f.message.rfind("bad.bit: byte offset " + std::to_string(c.refused_at) + values, 0), 0u)
      << f.message;
  // The bracket closes the one opened after the expected value. The description between them is
  // left unchecked, so its wording may change freely.
  std::snprintf(values, sizeof values, "), found %08X: ", found);
  EXPECT_NE(f.message.find(values), std::string::npos) << f.message;
  EXPECT_NE(f.message.find("varnel-image check --no-crc"), std::string::npos);
  EXPECT_NE(f.message.find("-DVARNEL_IMAGE_CRC=OFF"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Images, CrcRefused,
    ::testing::Values(
        CrcCorruption{"first_frame_byte", 80, image::kAutoCrcOffset},
        CrcCorruption{"last_frame_byte", image::kAutoCrcOffset - 1, image::kAutoCrcOffset},
        CrcCorruption{"automatic_crc_high_byte", image::kAutoCrcOffset + 2, image::kAutoCrcOffset},
        CrcCorruption{"automatic_crc_low_byte", image::kAutoCrcOffset + 3, image::kAutoCrcOffset},
        CrcCorruption{"final_crc_low_byte", image::kCrcWordOffset + 3, image::kCrcWordOffset}),
    [](const auto &info) { return std::string(info.param.name); });

// The tool as the build runs it.
struct ToolRun {
  // The exit code, or -1 when the shell did not exit normally, so a crash cannot pass for one of
  // the tool's own codes.
  int status;
  std::string out, err;
};

// Files of this test process alone: ctest runs the cases side by side.
std::string scratch(const std::string &name) {
  return ::testing::TempDir() + "varnel-image-" + std::to_string(getpid()) + "-" + name;
}

// The command goes through the shell, which splits the arguments at spaces and handles the
// redirections. Both output files have fixed names within the process, so runs must follow one
// another, not overlap.
ToolRun run(const std::string &arguments) {
  const std::string out = scratch("out"), err = scratch("err");
  const int raw = std::system(
      (std::string(VARNEL_IMAGE_TOOL) + " " + arguments + " >" + out + " 2>" + err).c_str());
  auto text = [](const std::string &path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
  };
  // std::system returns a wait status, not an exit code, hence the macros. The texts are read into
  // the result before the files are removed.
  ToolRun result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(out), text(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return result;
}

// Counts newlines, so a message without a final newline counts as zero lines and fails the
// one-line expectations.
std::size_t lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(Tool, MakeWritesTheCommittedStandIns) {
  const std::string path = scratch("made.bit");
  for (std::uint32_t rate : image::kRates) {
    // Both rates are written to the same path, so the second round also shows that make replaces
    // an existing file.
    ASSERT_EQ(run("make " + std::to_string(rate) + " " + path).status, 0);
    EXPECT_TRUE(read_file(path) == stand_in(rate)) << rate;
  }
  std::remove(path.c_str());
}

TEST(Tool, CheckPassesGoodImagesAndRefusesABadOneWithStatus1) {
  // Two images in one command: check accepts a list, and status 0 means that each of them passed.
  EXPECT_EQ(
      run(std::string("check ") + VARNEL_STAND_IN_1536000 + " " VARNEL_STAND_IN_768000).status, 0);

  const std::string bad = scratch("corrupt.bit");
  Bytes image = stand_in(1536000);
  put_word(image, 36, 0x01414093);
  write_file(bad, image);
  const ToolRun r = run("check " + bad);
  std::remove(bad.c_str());
  EXPECT_EQ(r.status, 1);
  // One bad image gives one line, even if the altered word might be wrong in more than one
  // respect.
  EXPECT_EQ(lines(r.err), 1u);
  EXPECT_EQ(r.err.rfind(bad + ": byte offset 36: expected 0141C093", 0), 0u) << r.err;
}

// The build's way in for a vendor image: the layout is still checked.
TEST(Tool, NoCrcLetsAnImageWithOtherCrcWordsThroughAndNothingElse) {
  const std::string crc_only = scratch("crc.bit"), layout_too = scratch("layout.bit");
  Bytes image = stand_in(1536000);
  // A frame byte, so the layout still holds and only the automatic CRC word no longer fits.
  image[5000] ^= 0x01;
  write_file(crc_only, image);
  // Added after the first file is written: crc.bit has the CRC fault alone, layout.bit has both.
  // With --no-crc the second must still fail, which shows that the option drops only the CRC
  // comparison.
  put_word(image, 36, 0x01414093);
  write_file(layout_too, image);
  const ToolRun refused = run("check " + crc_only);
  const ToolRun passed = run("check --no-crc " + crc_only);
  const ToolRun still_refused = run("check --no-crc " + layout_too);
  std::remove(crc_only.c_str());
  std::remove(layout_too.c_str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.err), 1u) << refused.err;
  EXPECT_EQ(refused.err.rfind(crc_only + ": byte offset 212048: expected ", 0), 0u) << refused.err;
  EXPECT_EQ(passed.status, 0) << passed.err;
  // Compared in full, so a pass with the option always states that the CRC words were not checked.
  EXPECT_EQ(passed.out, crc_only +
                            ": ok, XC3S400 configuration image of 212392 bytes in stored form; "
                            "CRC words not checked (--no-crc)\n");
  EXPECT_EQ(still_refused.status, 1);
  EXPECT_EQ(still_refused.err.rfind(layout_too + ": byte offset 36: expected 0141C093", 0), 0u)
      << still_refused.err;
}

// Status 2 means the tool could not do the job: a missing or unknown command, a missing operand,
// an unsupported rate, or a path it cannot read or write. Status 1 is kept for an image that was
// read and refused, so a build script can tell the two apart.
TEST(Tool, BadUsageAndUnreadableFilesGiveStatus2AndOneLine) {
  for (const char *arguments :
       {"", "frobnicate", "check", "make 384000 /tmp/x.bit", "make 768000",
        "check /nonexistent/varnel.bit", "make 768000 /nonexistent/dir/x.bit", "check --no-crc"}) {
    const ToolRun r = run(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(lines(r.err), 1u) << arguments << ": " << r.err;
  }
}

TEST(Tool, HelpSaysHowTheCrcWordsWereMade) {
  // Help was asked for, so it goes to standard output with status 0, unlike the usage errors
  // above.
  const ToolRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("x^16 + x^15 + x^2 + 1"), std::string::npos);
  EXPECT_NE(r.out.find("5-bit address"), std::string::npos);
  EXPECT_NE(r.out.find("RCRC"), std::string::npos);
}

}  // namespace
}  // namespace varnel::test
