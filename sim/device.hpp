// The receiver model behind a USB connection that can misbehave: every
// transfer is recorded, and replies can be replaced per request code or for
// the n-th transfer (stall, no byte, short, long, wrong bytes, unplugged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "receiver.hpp"

namespace varnel::sim {

// How one transfer is answered instead of (or on top of) the model.
struct Reply {
  enum class Kind {
    Model,  // the model answers
    Bytes,  // these bytes, at most wLength of them, as a real receiver would
    Short,  // the model's answer cut to `count` bytes
    Count,  // the model's bytes, but libusb reports `count` (may exceed wLength or 255)
    Empty,  // completes without a data byte
    Error,    // libusb error `error`
    Corrupt,  // the model's answer, but byte `count` of the data stage (OUT: what the
              // model receives, IN: what the host gets) has all its bits inverted
  };
  Kind kind = Kind::Model;
  std::vector<std::uint8_t> bytes;
  int count = 0;
  int error = -9;  // LIBUSB_ERROR_PIPE: a stall

  static Reply model() { return {}; }
  static Reply with(std::vector<std::uint8_t> b) { return {Kind::Bytes, std::move(b), 0, 0}; }
  static Reply cut(int n) { return {Kind::Short, {}, n, 0}; }
  static Reply counted(int n) { return {Kind::Count, {}, n, 0}; }
  static Reply empty() { return {Kind::Empty, {}, 0, 0}; }
  static Reply fail(int code = -9) { return {Kind::Error, {}, 0, code}; }
  static Reply corrupt(int at = 0) { return {Kind::Corrupt, {}, at, 0}; }
};

// One transfer as the device saw it. data: for OUT what the host sent, for
// IN what reached the host's buffer. result: what libusb returned.
struct Frame {
  Setup setup;
  unsigned int timeout = 0;
  std::vector<std::uint8_t> data;
  int result = 0;
};

class Device {
 public:
  Receiver receiver;

  // Replies override the model: for every request with this code ...
  void on(std::uint8_t request, Reply reply) { by_code_[request] = std::move(reply); }
  // ... or for the n-th transfer (1-based), which wins over a code rule.
  void at(std::size_t n, Reply reply) { by_index_[n] = std::move(reply); }
  // From the n-th transfer on the receiver is gone: LIBUSB_ERROR_NO_DEVICE.
  void gone_from(std::size_t n) { gone_from_ = n; }
  void clear_faults();

  // Runs one transfer; data has wLength bytes. Returns libusb's result.
  int transfer(const Setup &setup, unsigned char *data, unsigned int timeout);

  std::vector<Frame> trace;
  // Pauses the host took, each as (transfers done before it, seconds).
  std::vector<std::pair<std::size_t, unsigned int>> sleeps;
  std::vector<void *> closed_handles;

  // Guards everything above when a front runs transfers on another thread.
  std::recursive_mutex mutex;

 private:
  std::map<std::uint8_t, Reply> by_code_;
  std::map<std::size_t, Reply> by_index_;
  std::optional<std::size_t> gone_from_;
};

}  // namespace varnel::sim
