// SPDX-License-Identifier: MIT
#include "layout.hpp"

#include <cstdio>

#include "requests.hpp"

namespace varnel::image {

namespace {

// Words of the configuration packet format, in stream order.
constexpr std::uint32_t kDummy = 0xFFFFFFFF;
constexpr std::uint32_t kSync = 0xAA995566;
constexpr std::uint32_t kNoop = 0x20000000;
constexpr std::uint32_t kWriteCmd = 0x30008001;
constexpr std::uint32_t kIdcodeXc3s400 = 0x0141C093;

// Configuration registers (5-bit addresses) and commands the walk acts on.
constexpr std::uint8_t kRegCrc = 0;
constexpr std::uint8_t kRegFdri = 2;
constexpr std::uint8_t kRegCmd = 4;
constexpr std::uint32_t kCmdRcrc = 7;

enum class Kind {
  Fixed,  // this exact word
  Check,  // 0000xxxx: a 16-bit check value in the low half
};

struct Word {
  std::uint32_t offset;
  Kind kind;
  std::uint32_t value;
  const char *what;
};

// Every word of the image outside the frame data, at its byte offset.
std::vector<Word> make_layout() {
  std::vector<Word> words;
  std::uint32_t at = 0;
  auto put = [&](std::uint32_t value, const char *what, Kind kind = Kind::Fixed) {
    words.push_back({at, kind, value, what});
    at += 4;
  };
  put(kDummy, "dummy word");
  put(kSync, "synchronisation word");
  put(kWriteCmd, "type 1 write to CMD");
  put(kCmdRcrc, "command RCRC (reset CRC)");
  put(0x30016001, "type 1 write to FLR");
  put(0x00000044, "frame length");
  put(0x30012001, "type 1 write to COR");
  put(0x40003FE5, "configuration options");
  put(0x3001C001, "type 1 write to IDCODE");
  put(kIdcodeXc3s400, "device identification of the XC3S400");
  put(0x3000C001, "type 1 write to MASK");
  put(0x00000000, "mask");
  put(kWriteCmd, "type 1 write to CMD");
  put(0x00000009, "command SWITCH");
  put(0x30002001, "type 1 write to FAR");
  put(0x00000000, "frame address 0");
  put(kWriteCmd, "type 1 write to CMD");
  put(0x00000001, "command WCFG");
  put(0x30004000, "type 1 write to FDRI with a word count of 0");
  put(0x50000000 | kFrameWords, "type 2 write to FDRI of 52,992 words of frame data");
  at += kFrameWords * 4;
  put(0, "automatic CRC word", Kind::Check);
  put(kWriteCmd, "type 1 write to CMD");
  put(0x0000000A, "command GRESTORE");
  put(kWriteCmd, "type 1 write to CMD");
  put(0x00000003, "command LFRM");
  for (int i = 0; i < 69; ++i) put(kNoop, "no-operation packet (69 after LFRM)");
  put(kWriteCmd, "type 1 write to CMD");
  put(0x00000005, "command START");
  put(0x3000A001, "type 1 write to CTL");
  put(0x00000000, "control");
  put(0x30000001, "type 1 write to CRC");
  put(0, "CRC word", Kind::Check);
  put(kWriteCmd, "type 1 write to CMD");
  put(0x0000000D, "command DESYNC");
  for (int i = 0; i < 4; ++i) put(kNoop, "no-operation packet (4 after DESYNC)");
  return words;
}

const std::vector<Word> &layout() {
  static const std::vector<Word> words = make_layout();
  return words;
}

// A stream word from its four stored bytes.
std::uint32_t stream_word(const std::uint8_t *data, std::uint32_t offset) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | reverse_bits(data[offset + i]);
  return word;
}

std::uint32_t raw_word(const std::uint8_t *data, std::uint32_t offset) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | data[offset + i];
  return word;
}

void put_stream_word(std::uint8_t *data, std::uint32_t offset, std::uint32_t word) {
  for (int i = 0; i < 4; ++i)
    data[offset + i] = reverse_bits(static_cast<std::uint8_t>(word >> (24 - 8 * i)));
}

std::string stored_bytes(std::uint32_t stream) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X", reverse_bits(stream >> 24),
                reverse_bits(static_cast<std::uint8_t>(stream >> 16)),
                reverse_bits(static_cast<std::uint8_t>(stream >> 8)),
                reverse_bits(static_cast<std::uint8_t>(stream)));
  return text;
}

std::string hex8(std::uint32_t word) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

Finding refuse(const std::string &name, std::size_t offset, const std::string &expected,
               const std::string &found) {
  return {false, name + ": byte offset " + std::to_string(offset) + ": expected " + expected +
                     ", found " + found};
}

// A small, fixed pseudo-random generator (splitmix64): the stand-ins must
// come out the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kSeedBase = 0x5641524E454C0000ull;  // "VARNEL" in the high bytes
constexpr std::uint32_t kFrameBytes = kFrameWords * 4;

std::vector<std::uint8_t> random_frame(std::uint32_t rate) {
  Random random(kSeedBase | rate);
  std::vector<std::uint8_t> frame(kFrameBytes);
  for (std::uint32_t i = 0; i < kFrameBytes; i += 8) {
    const std::uint64_t r = random.next();
    for (int b = 0; b < 8; ++b) frame[i + b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  return frame;
}

// The stored image around frame data given in stream order, CRC words filled.
std::vector<std::uint8_t> assemble(const std::vector<std::uint8_t> &frame) {
  std::vector<std::uint8_t> image(kImageSize);
  for (const Word &w : layout()) put_stream_word(image.data(), w.offset, w.value);
  for (std::uint32_t i = 0; i < kFrameBytes; ++i) image[kFrameOffset + i] = reverse_bits(frame[i]);
  const Crcs crcs = compute_crcs(image.data());
  put_stream_word(image.data(), kAutoCrcOffset, crcs.automatic);
  put_stream_word(image.data(), kCrcWordOffset, crcs.final);
  return image;
}

}  // namespace

std::uint8_t reverse_bits(std::uint8_t byte) {
  std::uint8_t out = 0;
  for (int i = 0; i < 8; ++i) out = static_cast<std::uint8_t>(out << 1 | ((byte >> i) & 1));
  return out;
}

std::uint16_t crc_add(std::uint16_t crc, std::uint32_t word, std::uint8_t address) {
  const std::uint64_t bits = word | static_cast<std::uint64_t>(address & 0x1F) << 32;
  for (int i = 0; i < 37; ++i) {
    const bool feedback = (((bits >> i) & 1) ^ (crc >> 15)) != 0;
    crc = static_cast<std::uint16_t>(crc << 1);
    if (feedback) crc ^= 0x8005;  // x^15 + x^2 + 1; x^16 is the bit shifted out
  }
  return crc;
}

Crcs compute_crcs(const std::uint8_t *data) {
  // Walks the packets after the synchronisation word the way the device's
  // configuration logic does.
  Crcs out{0, 0};
  std::uint16_t crc = 0;
  std::uint8_t reg = 0;
  std::uint32_t at = 8;
  while (at + 4 <= kImageSize) {
    const std::uint32_t header = stream_word(data, at);
    at += 4;
    const std::uint32_t type = header >> 29;
    std::uint32_t count;
    if (type == 1) {
      reg = static_cast<std::uint8_t>((header >> 13) & 0x1F);
      count = header & 0x7FF;
    } else if (type == 2) {
      count = header & 0x07FFFFFF;
    } else {
      break;
    }
    const bool write = ((header >> 27) & 3) == 2;
    for (std::uint32_t n = 0; n < count && at + 4 <= kImageSize; ++n, at += 4) {
      if (!write) continue;
      const std::uint32_t value = stream_word(data, at);
      if (reg == kRegCmd && value == kCmdRcrc) {
        crc = 0;
      } else if (reg == kRegCrc) {
        out.final = crc;
      } else {
        crc = crc_add(crc, value, reg);
      }
    }
    // The frame data is followed by the automatic CRC word, after which the
    // check starts again from 0.
    if (type == 2 && reg == kRegFdri && write) {
      out.automatic = crc;
      crc = 0;
      at += 4;
    }
  }
  return out;
}

Finding check(const std::uint8_t *data, std::size_t size, const std::string &name) {
  if (size < kImageSize) {
    return refuse(name, size, std::to_string(kImageSize) + " bytes",
                  "the end of the file after " + std::to_string(size));
  }
  if (size > kImageSize) {
    return refuse(name, kImageSize,
                  "the end of the image after " + std::to_string(kImageSize) + " bytes",
                  std::to_string(size - kImageSize) + " more bytes");
  }
  if (stream_word(data, 4) != kSync && raw_word(data, 4) == kSync) {
    return refuse(name, 4, "the synchronisation word in stored form, " + stored_bytes(kSync),
                  "AA 99 55 66: the bytes are in stream order; reverse the bit order of every "
                  "byte to get the stored form");
  }
  for (const Word &w : layout()) {
    const std::uint32_t found = stream_word(data, w.offset);
    const bool good = w.kind == Kind::Fixed ? found == w.value : (found >> 16) == 0;
    if (good) continue;
    const std::string expected =
        w.kind == Kind::Fixed
            ? hex8(w.value) + " (" + w.what + "; stored " + stored_bytes(w.value) + ")"
            : std::string("0000xxxx (") + w.what + ": a 16-bit check value in the low half)";
    return refuse(name, w.offset, expected, hex8(found) + " (stored " + stored_bytes(found) + ")");
  }
  return {true, name + ": ok, XC3S400 configuration image of " + std::to_string(kImageSize) +
                    " bytes in stored form"};
}

std::vector<std::uint8_t> make_stand_in(std::uint32_t rate) {
  const std::uint32_t fast = kRates[0], slow = kRates[1];
  const std::vector<std::uint8_t> fast_frame = random_frame(fast);
  if (rate == fast) return assemble(fast_frame);
  if (rate != slow) return {};

  // The slower design shares most of its frame data with the faster one:
  // a fixed pseudo-random choice of bytes differs, sized so that together
  // with the two varying bytes of the automatic CRC word the pair differs in
  // kStandInDifference bytes, as the vendor's pair does.
  const std::vector<std::uint8_t> fast_image = assemble(fast_frame);
  std::vector<std::uint8_t> frame = fast_frame;
  Random random(kSeedBase | slow);
  const std::uint32_t wanted = kStandInDifference - 2;
  std::uint32_t chosen = 0, last = 0;
  for (std::uint32_t i = 0; i < kFrameBytes && chosen < wanted; ++i) {
    if (random.next() % (kFrameBytes - i) >= wanted - chosen) continue;
    frame[i] = static_cast<std::uint8_t>(fast_frame[i] ^ (1 + random.next() % 255));
    last = i;
    ++chosen;
  }
  // Both check bytes must differ too: another change of the last chosen byte
  // moves the CRC (it is linear); for these seeds the first candidates do.
  std::vector<std::uint8_t> image;
  for (int tries = 0; tries < 255; ++tries) {
    image = assemble(frame);
    if (image[kAutoCrcOffset + 2] != fast_image[kAutoCrcOffset + 2] &&
        image[kAutoCrcOffset + 3] != fast_image[kAutoCrcOffset + 3])
      break;
    const std::uint8_t mask = static_cast<std::uint8_t>(frame[last] ^ fast_frame[last]);
    frame[last] = static_cast<std::uint8_t>(fast_frame[last] ^ (mask % 255 + 1));
  }
  return image;
}

}  // namespace varnel::image
