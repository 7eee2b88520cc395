// SPDX-License-Identifier: MIT
// A zero-latency receiver for measurements: it answers every request from a
// fixed table and records nothing, so a library call and a bare loop that make
// the same requests pay exactly the same cost inside it. A benchmark
// executable that links fake.cpp (with its symbols exported) is the receiver
// for the libraries it loads, like the unit tests' in-process model.
#pragma once

#include <libusb.h>

#include <cstdint>

namespace varnel::bench {

// A handle value the libraries pass through untouched.
libusb_device_handle *fake_handle();

// Transfers answered since the process started: lets a benchmark check that
// the library made as many requests as its bare loop.
std::uint64_t fake_transfers();

}  // namespace varnel::bench
