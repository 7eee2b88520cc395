// SPDX-License-Identifier: MIT
// The verdict on an image's two CRC words: the check values its stream
// implies (compute_crcs) against the ones it carries. A vendor image made with
// a CRC this tool cannot reproduce is let through only when the user says so
// (check --no-crc, or the build's VARNEL_IMAGE_CRC=OFF); the refusal names both.
#pragma once

#include <cstdint>
#include <string>

#include "layout.hpp"

namespace varnel::image {

// Needs an image that passes check(). Refuses on the first CRC word that
// differs from the stream's: name, its byte offset, the computed and the
// stored value, and the way out. A pass says so in words that follow check()'s.
Finding check_crc_words(const std::uint8_t *data, const std::string &name);

}  // namespace varnel::image
