// SPDX-License-Identifier: MIT
// Shared pieces of the unit tests: the in-process receiver, a way to look at
// the request trace, and standard output captured byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "inprocess.hpp"
#include "requests.hpp"

namespace varnel::test {

inline sim::Device &rx() { return sim::fake(); }
inline libusb_device_handle *handle() { return sim::fake_handle(); }

inline constexpr char kFailed[] = "USB control transfer failed towards the Varnel: ";

// One request as the receiver saw it. Nearly every request has a one-byte data stage.
struct Req {
  std::uint8_t code;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength = 1;
  bool operator==(const Req &) const = default;
  friend void PrintTo(const Req &r, std::ostream *os) {
    *os << std::hex << "{0x" << int(r.code) << " v=0x" << r.wValue << " i=0x" << r.wIndex
        << " len=" << std::dec << r.wLength << "}";
  }
};

// The trace from transfer `from` (0-based) on.
inline std::vector<Req> requests(std::size_t from = 0) {
  std::vector<Req> out;
  const std::vector<sim::Frame> trace = rx().trace();
  for (std::size_t i = from; i < trace.size(); ++i) {
    const auto &s = trace[i].setup;
    out.push_back({s.bRequest, s.wValue, s.wIndex, s.wLength});
  }
  return out;
}

// Request codes of the trace, in order.
inline std::vector<std::uint8_t> codes() {
  std::vector<std::uint8_t> out;
  for (const auto &f : rx().trace()) out.push_back(f.setup.bRequest);
  return out;
}

// Captures what the process writes to standard output (the libraries use printf).
class Stdout {
 public:
  Stdout();
  ~Stdout();
  // Everything written since construction or the last take().
  std::string take();

 private:
  int saved_ = -1;
  std::FILE *file_ = nullptr;
  long offset_ = 0;
};

}  // namespace varnel::test
