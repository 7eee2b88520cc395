// SPDX-License-Identifier: MIT
// The image checker on any image: a stand-in changed at offsets of the
// input's choosing (or in stream order, cut or lengthened), or the input
// itself. Besides the sanitizers, what the checker says is held against what
// was changed: frame data and the low halves of the two CRC words are the
// image's own, every other byte is a fixed word of the layout.
#include <algorithm>
#include <vector>

#include "crc_words.hpp"
#include "fuzz_support.hpp"
#include "layout.hpp"
#include "requests.hpp"

namespace {

using varnel::fuzz::violated;
namespace image = varnel::image;
using varnel::kImageSize;

std::vector<std::uint8_t> in_stream_order(std::vector<std::uint8_t> stored) {
  for (std::uint8_t &b : stored) b = image::reverse_bits(b);
  return stored;
}

// The two stand-ins, and the first in stream order.
const std::vector<std::uint8_t> &stand_in(int which) {
  static const std::vector<std::uint8_t> images[] = {
      image::make_stand_in(image::kRates[0]), image::make_stand_in(image::kRates[1]),
      in_stream_order(image::make_stand_in(image::kRates[0]))};
  return images[which];
}

// Whether a byte at this offset is the image's own (frame data, a check value).
bool free_byte(std::uint32_t at) {
  if (at >= image::kFrameOffset && at < image::kAutoCrcOffset) return true;
  return at == image::kAutoCrcOffset + 2 || at == image::kAutoCrcOffset + 3 ||
         at == image::kCrcWordOffset + 2 || at == image::kCrcWordOffset + 3;
}

void judge_raw(const std::uint8_t *data, std::size_t size) {
  const std::vector<std::uint8_t> copy(data, data + size);  // exactly size bytes on the heap
  const image::Finding f = image::check(copy.data(), copy.size(), "fuzz.bit");
  if (f.ok != (f.message.find(": ok,") != std::string::npos)) violated("finding: " + f.message);
  if (f.ok && size != kImageSize) violated("an image of another size passed");
  if (f.ok) image::check_crc_words(copy.data(), "fuzz.bit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 3;
  if (mode == 2) {
    judge_raw(data + 1, size - 1);
    return 0;
  }
  const bool stream_order = mode == 3;
  const std::vector<std::uint8_t> &original = stand_in(stream_order ? 2 : mode);
  std::vector<std::uint8_t> im = original;
  std::size_t at = 1;
  // 0xFF then a signed byte: the image is that many bytes shorter or longer.
  if (size >= 3 && data[1] == 0xFF) {
    const int delta = static_cast<std::int8_t>(data[2]);
    im.resize(static_cast<std::size_t>(static_cast<int>(kImageSize) + delta), 0xA5);
    at = 3;
  }
  // The edits: three bytes of offset, one of XOR mask. With the top bit
  // clear the offset counts the bytes of the layout's fixed words only (the
  // 80 before the frame data, then the rest after it), else any byte.
  std::vector<std::uint32_t> edited;
  for (; at + 4 <= size; at += 4) {
    const std::uint32_t v =
        data[at] | data[at + 1] << 8 | static_cast<std::uint32_t>(data[at + 2]) << 16;
    constexpr std::uint32_t kLayoutBytes = image::kFrameOffset + kImageSize - image::kAutoCrcOffset;
    const std::uint32_t word_byte = v % kLayoutBytes;
    const std::uint32_t offset = v & 0x800000 ? (v & 0x7FFFFF) % kImageSize
                                 : word_byte < image::kFrameOffset
                                     ? word_byte
                                     : image::kAutoCrcOffset + (word_byte - image::kFrameOffset);
    if (offset >= im.size()) continue;
    im[offset] ^= data[at + 3] ? data[at + 3] : 0xFF;
    edited.push_back(offset);
  }
  const image::Finding f = image::check(im.data(), im.size(), "fuzz.bit");
  if (im.size() != kImageSize) {
    if (f.ok) violated("an image of " + std::to_string(im.size()) + " bytes passed");
    return 0;
  }
  if (stream_order) {
    if (f.ok) violated("an image in stream order passed");
    return 0;
  }
  // The first changed byte of a fixed word decides: the refusal names its word.
  std::sort(edited.begin(), edited.end());
  edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
  std::vector<std::uint32_t> changed;
  for (std::uint32_t i : edited)
    if (im[i] != original[i]) changed.push_back(i);
  const auto fixed =
      std::find_if(changed.begin(), changed.end(), [](std::uint32_t i) { return !free_byte(i); });
  if (fixed == changed.end()) {
    if (!f.ok) violated("refused for the image's own bytes: " + f.message);
    // A CRC-16 finds every change within 16 consecutive bits: one byte. (The
    // walk over the whole image is most of an input's time: only where it is judged.)
    if (changed.size() > 1) return 0;
    const image::Finding crc = image::check_crc_words(im.data(), "fuzz.bit");
    if (changed.empty() != crc.ok) violated("CRC words judged wrongly: " + crc.message);
    return 0;
  }
  // A synchronisation word in stream order is told before any other word.
  static constexpr std::uint8_t kSyncInStreamOrder[] = {0xAA, 0x99, 0x55, 0x66};
  if (std::equal(im.begin() + 4, im.begin() + 8, kSyncInStreamOrder)) {
    if (f.ok || f.message.find("byte offset 4:") == std::string::npos ||
        f.message.find("stream order") == std::string::npos)
      violated("a synchronisation word in stream order reported as: " + f.message);
    return 0;
  }
  const std::string offset = "byte offset " + std::to_string(*fixed / 4 * 4) + ":";
  if (f.ok || f.message.find(offset) == std::string::npos)
    violated("a change at " + std::to_string(*fixed) + " reported as: " + f.message);
  return 0;
}
