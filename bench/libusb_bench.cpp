// SPDX-License-Identifier: MIT
// The loader through real libusb: the virtual receiver (a umockdev testbed
// whose usbfs ioctls the receiver model answers) in this process, libusb
// talking to it as to a USB device. varnel_hw_init and a bare loop of the same
// 3,322 libusb_control_transfer calls on the same handle take turns in one
// run; the receiver reports status 0, so the upload ends after those 3,322
// requests without a pause. The ratio lib / bare is the figure.
#include <libusb.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "bare_upload.hpp"
#include "bench_main.hpp"
#include "requests.hpp"
#include "side_by_side.hpp"
#include "umockdev.hpp"
#include "varnel_hw_init.h"

namespace varnel::bench {
namespace {

constexpr int kUploadRequests = 3322;

struct Connection {
  sim::Device device;
  sim::VirtualReceiver *receiver = nullptr;
  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
  std::uint64_t transfers = 0;  // taken from the trace, which is cleared after each run

  Connection() {
    // Status 0 ends the upload at its fifth step: no pause, 3,322 requests.
    device.on(kReqConfigStatus, sim::Reply::with({0}));
    receiver = new sim::VirtualReceiver(device);
    if (!receiver->ok()) {
      std::fprintf(stderr, "virtual receiver: %s\n", receiver->error().c_str());
      return;
    }
    if (libusb_init(&ctx) < 0) return;
    handle = libusb_open_device_with_vid_pid(ctx, sim::kPlaceholderVid, sim::kPlaceholderPid);
  }

  // Transfers the receiver has answered; the trace is emptied so the model's
  // record does not grow over the run.
  std::uint64_t counted() {
    transfers += device.trace().size();
    device.clear_trace();
    return transfers;
  }
};

Connection &connection() {
  static Connection c;
  return c;
}

void Upload(benchmark::State &state) {
  Connection &c = connection();
  if (c.handle == nullptr) {
    state.SkipWithError("cannot open the virtual receiver through libusb");
    return;
  }
  // One upload before the timed pairs: the image's pages, libusb's and the
  // model's buffers are warm for both sides alike.
  varnel_hw_init(c.handle);
  c.counted();
  side_by_side(
      state, kUploadRequests, 1, [&] { benchmark::DoNotOptimize(varnel_hw_init(c.handle)); },
      [&] { bare_upload(c.handle, false); }, [&] { return c.counted(); }, true);
}
// Pairs of runs of about two seconds each (umockdev's socket round trips);
// the wall time of this path varies by several per cent from run to run, so
// the median of the pairs' ratios is the figure to read.
BENCHMARK(Upload)->Name("varnel_hw_init/libusb")->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel::bench

int main(int argc, char **argv) { return varnel::bench::bench_main(argc, argv); }
