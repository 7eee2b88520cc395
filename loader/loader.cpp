// SPDX-License-Identifier: MIT
// The configuration image loader: uploads XilData to the receiver's FPGA,
// reads the configuration status and restarts the sample FIFO when the
// receiver asks for it. Built once per rate; only the image differs.
#include <unistd.h>

#include <cstdint>

#include "requests.hpp"
#include "varnel_hw_init.h"

// The image under its hidden name (see xildata.S): reached directly, never
// through the dynamic symbol XilData that another library could interpose.
extern "C" __attribute__((visibility("hidden"))) const unsigned char varnel_image[];

namespace {

using namespace varnel;

// One IN request of one byte into `byte`. libusb's result is never looked at:
// the senders that care preset their byte to 0, so a failed request reads as 0.
void request_in(libusb_device_handle *handle, std::uint8_t request, unsigned char *byte) {
  libusb_control_transfer(handle, kRequestTypeIn, request, 0, 0, byte, 1, kTimeoutNone);
}

void request_out(libusb_device_handle *handle, const unsigned char *data, std::uint16_t length) {
  // libusb only reads the data stage of an OUT request, so the read-only
  // image bytes go out as they are, without a copy.
  libusb_control_transfer(handle, kRequestTypeOut, kReqConfigData, length, 0,
                          const_cast<unsigned char *>(data), length, kTimeoutNone);
}

constexpr std::uint8_t kFifoRestartBit = 0x01;

}  // namespace

// Runs every step on every call: the loader keeps nothing between calls, so
// a second call uploads the whole image again. Chunk or closing-byte failures
// go unnoticed here; the receiver reports them through the status byte.
extern "C" int varnel_hw_init(libusb_device_handle *handle) {
  unsigned char scratch = 0;  // data stage of 0xE3, 0xEB, 0xE8 and the closing byte
  request_in(handle, kReqConfigBegin, &scratch);

  std::int32_t remaining = static_cast<std::int32_t>(kImageSize);
  const unsigned char *position = varnel_image;
  while (remaining > 0) {
    const std::uint16_t n =
        remaining > kImageChunk ? kImageChunk : static_cast<std::uint16_t>(remaining);
    request_out(handle, position, n);
    remaining -= n;
    position += n;
  }

  scratch = kImageClosingByte;
  request_out(handle, &scratch, 1);

  unsigned char status = 0;
  request_in(handle, kReqConfigStatus, &status);
  if (status == 0) return 0;

  sleep(1);  // the FPGA starts up before it answers 0xF8
  unsigned char restart = 0;
  request_in(handle, kReqFifoRestartQuery, &restart);
  if ((restart & kFifoRestartBit) == 0) return status;

  request_in(handle, kReqFifoStop, &scratch);
  sleep(1);
  request_in(handle, kReqFifoInit, &scratch);
  return status;
}

extern "C" void FreeLibUsbDevice(libusb_device_handle *handle) { libusb_close(handle); }
