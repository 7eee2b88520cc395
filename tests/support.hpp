// Shared pieces of the unit tests: the in-process receiver, a way to look at
// the request trace, and standard output captured byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inprocess.hpp"
#include "requests.hpp"

namespace varnel::test {

inline sim::Device &rx() { return sim::fake(); }
inline libusb_device_handle *handle() { return sim::fake_handle(); }

// Request codes of the trace, in order.
inline std::vector<std::uint8_t> codes() {
  std::vector<std::uint8_t> out;
  for (const auto &f : rx().trace) out.push_back(f.setup.bRequest);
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
