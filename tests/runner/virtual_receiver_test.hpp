// SPDX-License-Identifier: MIT
// Test fixtures around the virtual receiver: the model behind umockdev for one
// test case, and a host's own libusb handle on it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "umockdev.hpp"

namespace varnel::test {

class VirtualReceiverTest : public ::testing::Test {
 protected:
  sim::Device device;
  // Set before SetUp: the receiver captures there every transfer it sees.
  std::string receiver_capture;
  // The libraries' pauses return at once, recorded in pauses(); a case that
  // times a pause sets this false before SetUp.
  bool skip_pauses = true;

  void SetUp() override {
    receiver_ =
        std::make_unique<sim::VirtualReceiver>(device, sim::UsbIdentity{}, receiver_capture);
    ASSERT_TRUE(receiver_->ok()) << receiver_->error();
    if (skip_pauses) {
      ASSERT_EQ(receiver_->skip_pauses(), "");
    }
  }
  void TearDown() override { receiver_.reset(); }

  // The libraries' pauses skipped so far.
  std::vector<sim::Pause> pauses() const { return receiver_->pauses(); }
  // The transfers so far; the receiver answers on umockdev's thread.
  std::vector<sim::Frame> trace() { return device.trace(); }
  std::vector<std::uint8_t> codes() {
    std::vector<std::uint8_t> out;
    for (const auto &f : trace()) out.push_back(f.setup.bRequest);
    return out;
  }

 private:
  std::unique_ptr<sim::VirtualReceiver> receiver_;
};

// This process as the host: libusb opens the virtual receiver by its IDs.
class LibusbHostTest : public VirtualReceiverTest {
 protected:
  void SetUp() override {
    VirtualReceiverTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim::preload_loaded());
    ASSERT_EQ(libusb_init(&ctx_), 0);
    handle = libusb_open_device_with_vid_pid(ctx_, sim::kPlaceholderVid, sim::kPlaceholderPid);
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    if (handle) libusb_close(handle);
    if (ctx_) libusb_exit(ctx_);
    VirtualReceiverTest::TearDown();
  }

  // A function of a library loaded as a host loads the loader: its own
  // namespace, resolved now.
  template <typename F>
  F fn(const char *library, const char *name) {
    void *lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    auto f = reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }

  libusb_device_handle *handle = nullptr;

 private:
  libusb_context *ctx_ = nullptr;
};

}  // namespace varnel::test
