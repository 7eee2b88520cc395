// SPDX-License-Identifier: MIT
// The stored form of a Varnel configuration image: a Spartan-3 XC3S400
// bitstream with every byte's bit order reversed, laid out word for word as
// the receiver's FPGA design produces it. The checker judges any image (the
// vendor's or a stand-in); the generator makes the repository's stand-ins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::image {

// Frame data: the type 2 FDRI write carries this many words.
inline constexpr std::uint32_t kFrameWords = 0xCF00;  // 52,992 words, 211,968 bytes
inline constexpr std::uint32_t kFrameOffset = 80;
inline constexpr std::uint32_t kAutoCrcOffset = kFrameOffset + kFrameWords * 4;  // 212,048
inline constexpr std::uint32_t kCrcWordOffset = 212364;  // data word of the CRC register write

// Output sample rates that have an image (one loader library each).
inline constexpr std::uint32_t kRates[] = {1536000, 768000};

// The two stand-ins differ in this many stored bytes, as the vendor's pair does.
inline constexpr std::size_t kStandInDifference = 103614;

struct Finding {
  bool ok;
  std::string message;  // on a refusal: file, byte offset, what was expected, what was found
};

// Judges an image in stored form. Refuses on the first mismatch: wrong size,
// bytes not bit-reversed, any fixed word of the layout, the XC3S400 IDCODE,
// the FDRI word count, or a nonzero high half of a CRC word. The frame data
// and the two CRC values are the image's own and are not judged.
Finding check(const std::uint8_t *data, std::size_t size, const std::string &name);

// Reverses the bit order of one byte (stream form <-> stored form).
std::uint8_t reverse_bits(std::uint8_t byte);

// One step of the configuration CRC: CRC-16, polynomial x^16 + x^15 + x^2 + 1,
// fed with the 32 data bits and then the 5 register address bits, least
// significant bit first (37 bits), into a left-shifting register whose
// feedback is the incoming bit XOR register bit 15.
std::uint16_t crc_add(std::uint16_t crc, std::uint32_t word, std::uint8_t address);

// The two CRC words an image's stream implies: `automatic` over the writes
// from RCRC to the end of the frame data, `final` over the writes after the
// automatic CRC word up to the CRC register write.
struct Crcs {
  std::uint16_t automatic;
  std::uint16_t final;
};
// Needs an image that passes check().
Crcs compute_crcs(const std::uint8_t *data);

// The deterministic stand-in for a rate of kRates in stored form; empty for
// any other rate.
std::vector<std::uint8_t> make_stand_in(std::uint32_t rate);

}  // namespace varnel::image
