// SPDX-License-Identifier: MIT
// An EEPROM file as --eeprom names it: any bytes, read with the bound of
// what the file can validly hold. The receiver takes exactly an 80-byte file,
// byte for byte; the bounded reader gives the file's first bytes and its size.
#include <algorithm>
#include <cstring>

#include "bounded_read.hpp"
#include "fuzz_support.hpp"
#include "receiver.hpp"

namespace {

using varnel::fuzz::violated;

void check_bounded(const varnel::fuzz::MemoryFile &file, const std::uint8_t *data, std::size_t size,
                   std::size_t limit) {
  varnel::files::Contents contents;
  std::string reason;
  if (!varnel::files::read_bounded(file.path(), limit, &contents, &reason))
    violated("a regular file refused: " + reason);
  const std::size_t expected = std::min(size, limit + 1);
  if (contents.bytes.size() != expected ||
      !std::equal(contents.bytes.begin(), contents.bytes.end(), data))
    violated("not the file's first bytes, limit " + std::to_string(limit));
  if (contents.size != size)
    violated("size " + std::to_string(contents.size) + " told for a file of " +
             std::to_string(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const varnel::fuzz::MemoryFile file(data, size);
  varnel::sim::Receiver receiver;
  const varnel::sim::Eeprom before = receiver.eeprom;
  std::string error;
  const bool loaded = receiver.load_eeprom_file(file.path(), &error);
  if (loaded != (size == varnel::sim::kEepromSize))
    violated("an EEPROM file of " + std::to_string(size) + " bytes " +
             (loaded ? "taken" : "refused: " + error));
  if (loaded && !std::equal(receiver.eeprom.begin(), receiver.eeprom.end(), data))
    violated("the EEPROM does not hold the file's bytes");
  if (!loaded) {
    if (receiver.eeprom != before) violated("a refused file changed the EEPROM");
    if (error.find(file.path()) == std::string::npos ||
        error.find(" holds " + std::to_string(size) + " bytes") == std::string::npos)
      violated("the refusal does not name the file and its size: " + error);
  }
  for (std::size_t limit :
       {std::size_t{0}, std::size_t{79}, std::size_t{80}, size - 1 + (size == 0), size, size + 1})
    check_bounded(file, data, size, limit);
  return 0;
}
