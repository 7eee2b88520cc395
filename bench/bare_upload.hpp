// SPDX-License-Identifier: MIT
// The loader's requests made by hand with libusb_control_transfer: the
// baseline both upload benchmarks measure varnel_hw_init against.
#pragma once

#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstdint>

#include "requests.hpp"
#include "varnel_hw_init.h"

namespace varnel::bench {

// 0xE3, the image in 64-byte chunks, the closing byte and 0xE5 (3,322
// requests); with fifo_restart also 0xF8, 0xEB and 0xE8 (3,325).
inline void bare_upload(libusb_device_handle *h, bool fifo_restart) {
  unsigned char scratch = 0, status = 0, restart = 0;
  libusb_control_transfer(h, kRequestTypeIn, kReqConfigBegin, 0, 0, &scratch, 1, kTimeoutNone);
  for (std::uint32_t done = 0; done < kImageSize; done += kImageChunk) {
    const std::uint16_t n = static_cast<std::uint16_t>(
        kImageSize - done < kImageChunk ? kImageSize - done : kImageChunk);
    libusb_control_transfer(h, kRequestTypeOut, kReqConfigData, n, 0,
                            const_cast<unsigned char *>(XilData + done), n, kTimeoutNone);
  }
  scratch = kImageClosingByte;
  libusb_control_transfer(h, kRequestTypeOut, kReqConfigData, 1, 0, &scratch, 1, kTimeoutNone);
  libusb_control_transfer(h, kRequestTypeIn, kReqConfigStatus, 0, 0, &status, 1, kTimeoutNone);
  if (fifo_restart) {
    libusb_control_transfer(h, kRequestTypeIn, kReqFifoRestartQuery, 0, 0, &restart, 1,
                            kTimeoutNone);
    libusb_control_transfer(h, kRequestTypeIn, kReqFifoStop, 0, 0, &scratch, 1, kTimeoutNone);
    libusb_control_transfer(h, kRequestTypeIn, kReqFifoInit, 0, 0, &scratch, 1, kTimeoutNone);
  }
  benchmark::DoNotOptimize(status);
  benchmark::DoNotOptimize(restart);
}

}  // namespace varnel::bench
