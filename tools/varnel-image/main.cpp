// SPDX-License-Identifier: MIT
// varnel-image: makes the stand-in configuration images and checks any image
// in stored form before the build embeds it in a loader library.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bounded_read.hpp"
#include "crc_words.hpp"
#include "layout.hpp"
#include "requests.hpp"
#include "standard_streams.hpp"

namespace {

// Statuses rank by weight: in check() an unreadable file sets kUsage over an earlier kRefused,
// while a refusal is recorded only when the status is still 0.
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// The sizes, rates, byte counts and exit statuses in this text are typed by hand, so a change to
// the layout or to kRefused and kUsage needs an edit here too.
const char kHelp[] =
    "usage: varnel-image make RATE FILE\n"
    "       varnel-image check [--no-crc] FILE...\n"
    "       varnel-image --version\n"
    "\n"
    "make   writes the stand-in configuration image for RATE (1536000 or 768000)\n"
    "       to FILE: 212,392 bytes in stored form (every byte's bit order reversed),\n"
    "       the same bytes on every run. The frame data is pseudo-random, fixed\n"
    "       per rate; the two stand-ins differ in 103,614 bytes, all in the frame\n"
    "       data and the automatic CRC word.\n"
    "check  verifies each FILE: its size, the stored bit order, every fixed word\n"
    "       of the layout at its offset, the XC3S400 IDCODE, the FDRI word count\n"
    "       and both CRC words against the ones the stream implies (computed as\n"
    "       below). The first mismatch is reported with file, byte offset,\n"
    "       expected and found. --no-crc leaves the CRC words out, for a vendor\n"
    "       image whose CRC words are made another way (the build's cache\n"
    "       variable VARNEL_IMAGE_CRC=OFF does the same).\n"
    "\n"
    "How the two CRC words are computed: a CRC-16 with the polynomial\n"
    "x^16 + x^15 + x^2 + 1, as the Spartan-3 family accumulates it, over each\n"
    "word written to a configuration register together with that register's\n"
    "5-bit address: 37 bits, the 32 data bits and then the address, least\n"
    "significant bit first, each shifted into a 16-bit register from the low\n"
    "end with the incoming bit XOR register bit 15 as the feedback (0x8005).\n"
    "The RCRC command clears the register. The automatic CRC word after the\n"
    "frame data holds it after the writes from RCRC to the last frame word;\n"
    "the register then starts again from 0, so the final CRC write holds the\n"
    "check of GRESTORE, LFRM, START and CTL only.\n"
    "\n"
    "Exit status: 0 all good, 1 an image refused or standard output not\n"
    "written, 2 bad usage or a file that cannot be read or written.\n";

// Returns the status so a caller can print and leave in one statement; make() uses it for a failed
// write as well, which therefore also ends in 2.
int usage(const std::string &error) {
  std::cerr << "varnel-image: " << error << " (varnel-image --help)\n";
  return kUsage;
}

int make(const std::string &rate_text, const std::string &path) {
  std::uint32_t rate = 0;
  // Compares spellings, not numbers: "1536000" matches, "01536000" or "1536k" does not. A rate
  // still 0 afterwards means nothing matched.
  for (std::uint32_t r : varnel::image::kRates)
    if (rate_text == std::to_string(r)) rate = r;
  if (rate == 0) return usage("no image for rate '" + rate_text + "': use 1536000 or 768000");
  const std::vector<std::uint8_t> image = varnel::image::make_stand_in(rate);
  // Truncates an existing file. The rate is settled and the image built before this point, so a
  // mistyped rate leaves the old file as it was.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(image.data()),
            static_cast<std::streamsize>(image.size()));
  // Closing flushes the stream's buffer, so a disk that fills up on the last bytes shows only
  // here; testing the stream before the close would miss it.
  out.close();
  if (!out) return usage("cannot write " + path + ": " + std::strerror(errno));
  return 0;
}

// Judges one file: the layout check refuses one of another size from its
// size alone (the file's, of which at most one byte more than an image was
// read), so a huge file costs no more than an image does; the CRC words
// last, unless told not to.
varnel::image::Finding judge(const varnel::files::Contents &file, const std::string &name,
                             bool crc) {
  varnel::image::Finding layout =
      varnel::image::check(file.bytes.data(), static_cast<std::size_t>(file.size), name);
  // Must come before the CRC step: check_crc_words() gets no size, so it relies on the layout
  // check having established that a whole image is there.
  if (!layout.ok) return layout;
  if (!crc) return {true, layout.message + "; CRC words not checked (--no-crc)"};
  const varnel::image::Finding crcs = varnel::image::check_crc_words(file.bytes.data(), name);
  if (!crcs.ok) return crcs;
  return {true, layout.message + "; " + crcs.message};
}

// Goes through all the files even after a failure, so one run reports on each. A refused file
// followed by an unreadable one gives 2, and so does the reverse order; a refused file among good
// ones gives 1.
int check(int count, char **paths, bool crc) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    varnel::files::Contents file;
    std::string reason;
    if (!varnel::files::read_bounded(paths[i], varnel::kImageSize, &file, &reason)) {
      std::cerr << "varnel-image: cannot read " << paths[i] << ": " << reason << "\n";
      status = kUsage;
      continue;
    }
    const varnel::image::Finding finding = judge(file, paths[i], crc);
    if (finding.ok) {
      std::cout << finding.message << "\n";
    } else {
      std::cerr << finding.message << "\n";
      if (status == 0) status = kRefused;
    }
  }
  return status;
}

// What the verb printed that did not arrive ends the run with 1 and a line,
// unless the verb failed already.
int checked_output(int status) {
  // std::cout is left synchronised with stdio, so flushing stdout covers what the verbs wrote
  // through std::cout. Turning that off would let text still held in std::cout escape this check.
  if (const int error = varnel::tool::standard_output_write_error()) {
    std::cerr << "varnel-image: cannot write standard output: " << std::strerror(error) << "\n";
    return status == 0 ? kRefused : status;
  }
  return status;
}

int run(int argc, char **argv) {
  if (argc < 2) return usage("missing verb: make or check");
  const std::string verb = argv[1];
  if (verb == "--version") {
    // VARNEL_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    std::cout << "varnel-image " VARNEL_VERSION "\n";
    return 0;
  }
  if (verb == "--help" || verb == "-h" || verb == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (verb == "make") {
    if (argc != 4) return usage("make takes RATE and FILE");
    return make(argv[2], argv[3]);
  }
  if (verb == "check") {
    // The option counts only right after the verb; further on it would be taken for a file name.
    // With `check --no-crc a b`, argc is 5 and first is 3, so check() gets 2 paths starting at
    // argv[3].
    const bool crc = !(argc > 2 && std::string(argv[2]) == "--no-crc");
    const int first = crc ? 2 : 3;
    if (argc <= first) return usage("check takes at least one FILE");
    return check(argc - first, argv + first, crc);
  }
  return usage("unknown verb '" + verb + "': use make or check");
}

}  // namespace

int main(int argc, char **argv) {
  varnel::tool::hold_standard_descriptors();  // an image opened later never becomes the output
  // run() finishes before its output is checked, so text from any verb, --help and --version
  // included, is covered.
  return checked_output(run(argc, argv));
}
