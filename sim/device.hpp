// SPDX-License-Identifier: MIT
// The receiver model behind a USB connection that can misbehave: every
// transfer is recorded, and replies can be replaced per request code or for
// the n-th transfer (stall, no byte, short, long, wrong bytes, unplugged,
// never answered).
#pragma once

#include <libusb.h>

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
    Model,    // the model answers
    Bytes,    // these bytes, at most wLength of them, as a real receiver would
    Short,    // the model's answer cut to `count` bytes
    Count,    // the model's bytes, but libusb reports `count` (may exceed wLength or 255)
    Empty,    // completes without a data byte
    Error,    // libusb error `error`
    Corrupt,  // the model's answer, but byte `count` of the data stage (OUT: what the
              // model receives, IN: what the host gets) has all its bits inverted
    Hang,     // never answered: the request stays pending until the host gives up
  };
  Kind kind = Kind::Model;
  std::vector<std::uint8_t> bytes;
  int count = 0;
  int error = LIBUSB_ERROR_PIPE;  // a stall

  static Reply model() { return {}; }
  static Reply with(std::vector<std::uint8_t> b) { return {Kind::Bytes, std::move(b), 0, 0}; }
  static Reply cut(int n) { return {Kind::Short, {}, n, 0}; }
  static Reply counted(int n) { return {Kind::Count, {}, n, 0}; }
  static Reply empty() { return {Kind::Empty, {}, 0, 0}; }
  static Reply fail(int code = LIBUSB_ERROR_PIPE) { return {Kind::Error, {}, 0, code}; }
  static Reply corrupt(int at = 0) { return {Kind::Corrupt, {}, at, 0}; }
  static Reply hang() { return {Kind::Hang, {}, 0, 0}; }
};

// One transfer as the device saw it. data: for OUT what the host sent, for
// IN what reached the host's buffer. result: what libusb returned.
struct Frame {
  Setup setup;
  unsigned int timeout = 0;
  std::vector<std::uint8_t> data;
  int result = 0;
};

// What the device has seen so far, copied at one moment.
struct Snapshot {
  std::vector<Frame> trace;
  // Pauses the host took, each as (transfers done before it, seconds).
  std::vector<std::pair<std::size_t, unsigned int>> sleeps;
  std::vector<void *> closed_handles;
};

// Fronts may run transfers on another thread (umockdev's): the trace, the
// pauses, the closed handles and the fault rules are kept under one private
// lock, and read only as copies.
class Device {
 public:
  // The model itself; set it up before the host runs and look at it after.
  Receiver receiver;

  // Replies override the model: for every request with this code ...
  void on(std::uint8_t request, Reply reply);
  // ... or for the n-th transfer (1-based), which wins over a code rule.
  void at(std::size_t n, Reply reply);
  // From the n-th transfer on the receiver is gone: LIBUSB_ERROR_NO_DEVICE.
  void gone_from(std::size_t n);
  // Whether the next transfer finds the receiver gone (standard requests too).
  bool gone() const;
  void clear_faults();

  // Runs one transfer; data has wLength bytes. Returns libusb's result. A
  // request the receiver never answers (Reply::hang) gives
  // LIBUSB_ERROR_TIMEOUT, what libusb reports once the host gives up, and
  // sets *unanswered: a front that can leave it pending does so.
  int transfer(const Setup &setup, unsigned char *data, unsigned int timeout,
               bool *unanswered = nullptr);
  // The host paused for this long, or closed this handle.
  void record_sleep(unsigned int seconds);
  void record_close(void *handle);

  Snapshot snapshot() const;
  std::vector<Frame> trace() const;
  // Forgets the trace and the pauses and counts from 1 again (the fault rules stay).
  void clear_trace();

  // Whether each transfer is kept in the trace (the default) or only counted:
  // the launcher keeps none, so a run of any length costs no memory for it
  // (its capture is written as it goes).
  void keep_trace(bool keep);
  // The transfers run since the start or the last clear_trace(), kept or not.
  std::size_t transfers() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> trace_;
  std::size_t transfers_ = 0;  // the number of the last transfer run
  bool keep_trace_ = true;
  std::vector<std::pair<std::size_t, unsigned int>> sleeps_;
  std::vector<void *> closed_handles_;
  std::map<std::uint8_t, Reply> by_code_;
  std::map<std::size_t, Reply> by_index_;
  std::optional<std::size_t> gone_from_;
};

}  // namespace varnel::sim
