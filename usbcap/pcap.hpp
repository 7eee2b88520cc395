// SPDX-License-Identifier: MIT
// Writes control transfers as a Linux usbmon capture (pcap, link type 220)
// that Wireshark and tshark open: one submission and one completion record
// per transfer, as the kernel's usbmon would have seen them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "setup.hpp"

namespace varnel::usb {

class UsbmonPcap {
 public:
  UsbmonPcap() = default;
  ~UsbmonPcap();
  UsbmonPcap(const UsbmonPcap &) = delete;
  UsbmonPcap &operator=(const UsbmonPcap &) = delete;

  // Creates (truncates) the file and writes the pcap header; false (errno
  // set) when either fails.
  bool open(const std::string &path, std::uint16_t bus, std::uint8_t address);
  // The same on a descriptor opened for writing, which the capture then owns
  // (closed on failure too).
  bool open_descriptor(int fd, std::uint16_t bus, std::uint8_t address);
  void close();

  // 0 while every record reached the file; else the errno of the first write,
  // flush or close that failed (ENOSPC on a full disk). A capture with an
  // error is not whole: the tools report it and fail.
  int write_error() const;

  // One finished control transfer. data: for OUT the bytes the host sent
  // (wLength of them), for IN the bytes that reached the host (result of them).
  // result: bytes moved, or a negative libusb error code.
  void control(const Setup &setup, const std::uint8_t *data, int result);
  // A control transfer submitted that never completed (the receiver did not
  // answer): its submission record alone. data as for control().
  void submitted(const Setup &setup, const std::uint8_t *data);

 private:
  bool start(std::FILE *file, std::uint16_t bus, std::uint8_t address);
  void record(char type, const Setup &setup, std::int32_t status, std::uint32_t length,
              const std::uint8_t *data, std::uint32_t captured, bool with_setup);

  std::FILE *file_ = nullptr;
  std::uint16_t bus_ = 1;
  std::uint8_t address_ = 2;
  std::uint64_t next_id_ = 1;
  int error_ = 0;
  mutable std::mutex mutex_;
};

// The negative errno a kernel reports in an urb for a libusb error code.
int urb_status_of(int libusb_error);

}  // namespace varnel::usb
