// SPDX-License-Identifier: MIT
// The host side of bench/paths.sh, run under varnel-sim (fast or --plain):
// opens the virtual receiver with libusb as any host does and times single
// control transfers (an ADC register read, IN 1 byte) and one whole upload
// by varnel_hw_init (the receiver answers status 0, so it ends after its
// 3,322 requests without the pause). Prints one JSON object.
#include <libusb.h>
#include <time.h>

#include <cstdio>

#include "requests.hpp"
#include "usb_id.hpp"
#include "varnel_hw_init.h"

namespace {

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

}  // namespace

int main() {
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) < 0) return 1;
  libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, varnel::usb::kPlaceholderVid,
                                                            varnel::usb::kPlaceholderPid);
  if (!h) {
    std::fprintf(stderr, "varnel_bench_transfers: no virtual receiver (run it under varnel-sim)\n");
    return 1;
  }
  constexpr int kTransfers = 2000;
  unsigned char byte = 0;
  auto read_register = [&] {
    return libusb_control_transfer(h, varnel::kRequestTypeIn, varnel::kReqAdcRead, 0, 0x01, &byte,
                                   1, varnel::kTimeoutNone);
  };
  for (int i = 0; i < 100; ++i) read_register();  // warm: pages, caches, the CPU's clock
  const double t0 = now_us();
  for (int i = 0; i < kTransfers; ++i)
    if (read_register() != 1) return 1;
  const double t1 = now_us();
  const int status = varnel_hw_init(h);
  const double t2 = now_us();
  std::printf("{\"transfer_us\": %.2f, \"upload_ms\": %.1f, \"upload_status\": %d}\n",
              (t1 - t0) / kTransfers, (t2 - t1) / 1e3, status);
  libusb_close(h);
  libusb_exit(ctx);
  return 0;
}
