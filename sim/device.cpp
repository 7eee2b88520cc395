// SPDX-License-Identifier: MIT
#include "device.hpp"

#include <libusb.h>

#include <algorithm>
#include <cstring>

namespace varnel::sim {

// Answers control transfers from a receiver model with scripted faults laid over it, and logs what
// passed. on, at and gone_from store rules; transfer numbers the request, picks one rule, builds
// the result and records a frame. One mutex guards the rules, counter and logs and stays held
// while the model runs, so transfers go through one at a time. Rules are not used up, and
// clear_trace restarts the numbering they match against.
void Device::on(std::uint8_t request, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  by_code_[request] = std::move(reply);
}

void Device::at(std::size_t n, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  by_index_[n] = std::move(reply);
}

void Device::gone_from(std::size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_from_ = n;
}

bool Device::gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Looks one ahead: gone_from(3) makes this true once two transfers have run.
  return gone_from_ && transfers_ + 1 >= *gone_from_;
}

void Device::clear_faults() {
  std::lock_guard<std::mutex> lock(mutex_);
  by_code_.clear();
  by_index_.clear();
  gone_from_.reset();
}

int Device::transfer(const Setup &setup, unsigned char *data, unsigned int timeout,
                     bool *unanswered) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t n = ++transfers_;
  Frame frame{setup, timeout, {}, 0};
  // Copied before any fault applies, so a corrupted OUT transfer is logged as the host sent it.
  if (!setup.is_in()) frame.data.assign(data, data + setup.wLength);

  Reply reply;
  // Being unplugged outranks both rule tables. Without a match the reply keeps its default kind,
  // Model.
  if (gone_from_ && n >= *gone_from_) {
    reply = Reply::fail(LIBUSB_ERROR_NO_DEVICE);
  } else if (auto it = by_index_.find(n); it != by_index_.end()) {
    reply = it->second;
  } else if (auto code = by_code_.find(setup.bRequest); code != by_code_.end()) {
    reply = code->second;
  }

  int result = 0;
  if (unanswered) *unanswered = reply.kind == Reply::Kind::Hang;
  switch (reply.kind) {
    case Reply::Kind::Hang:
      result = LIBUSB_ERROR_TIMEOUT;
      break;
    case Reply::Kind::Error:
      result = reply.error;
      break;
    case Reply::Kind::Empty:
      result = 0;
      break;
    case Reply::Kind::Bytes: {
      const std::size_t copied = std::min<std::size_t>(reply.bytes.size(), setup.wLength);
      if (setup.is_in() && copied > 0) std::memcpy(data, reply.bytes.data(), copied);
      result = static_cast<int>(setup.is_in() ? copied : reply.bytes.size());
      break;
    }
    case Reply::Kind::Model:
    case Reply::Kind::Short:
    case Reply::Kind::Count:
    case Reply::Kind::Corrupt: {
      // The model fills a buffer of its own so a short reply leaves the
      // host's bytes beyond the cut untouched.
      std::vector<unsigned char> buffer(setup.wLength);
      if (!setup.is_in() && setup.wLength) std::memcpy(buffer.data(), data, setup.wLength);
      const bool flip = reply.kind == Reply::Kind::Corrupt && reply.count >= 0 &&
                        reply.count < static_cast<int>(setup.wLength);
      if (flip && !setup.is_in()) buffer[reply.count] ^= 0xFF;
      result = receiver.control(setup, buffer.data());
      // An IN byte is flipped only if the model produced it; a negative result fails this test
      // too, as count is at least 0 here.
      if (flip && setup.is_in() && reply.count < result) buffer[reply.count] ^= 0xFF;
      if (result >= 0) {
        if (reply.kind == Reply::Kind::Short) result = std::min(result, reply.count);
        if (setup.is_in() && result > 0) std::memcpy(data, buffer.data(), result);
        // Replaced after the copy: if the model gives 4 bytes, counted(300) delivers 4 and returns
        // 300, while cut(2) above delivers 2 and returns 2.
        if (reply.kind == Reply::Kind::Count) result = reply.count;
      }
      break;
    }
  }
  frame.result = result;
  if (setup.is_in() && result > 0) {
    // The reported count may exceed the buffer, so counted(300) with wLength 4 logs 4 bytes.
    frame.data.assign(data, data + std::min<int>(result, setup.wLength));
  }
  if (keep_trace_) trace_.push_back(std::move(frame));
  return result;
}

void Device::record_sleep(unsigned int seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  sleeps_.emplace_back(transfers_, seconds);
}

void Device::record_close(void *handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_handles_.push_back(handle);
}

Snapshot Device::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {trace_, sleeps_, closed_handles_};
}

std::vector<Frame> Device::trace() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trace_;
}

void Device::clear_trace() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed handles survive this, so a later snapshot still lists those from before.
  trace_.clear();
  sleeps_.clear();
  transfers_ = 0;
}

void Device::keep_trace(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keep_trace_ = keep;
}

std::size_t Device::transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfers_;
}

}  // namespace varnel::sim
