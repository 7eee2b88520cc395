// SPDX-License-Identifier: MIT
#include "pcap.hpp"

#include <libusb.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varnel::usb {

namespace {

// Turns control transfers into pcap records: start() writes the file header once, then control()
// appends a submission and a completion, and submitted() a submission alone, both built by
// record(). The mutex guards the file, the id counter and the error; record() takes no lock itself
// and needs its caller to hold it with file_ open. The first errno sticks in error_, and close()
// can still set it, so write_error() is final only after close().
constexpr std::uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr std::uint8_t kTransferControl = 2;

// The 64-byte header usbmon puts before each packet's data.
struct __attribute__((packed)) UsbmonHeader {
  std::uint64_t id;
  std::uint8_t type;
  std::uint8_t transfer_type;
  std::uint8_t endpoint;
  std::uint8_t device;
  std::uint16_t bus;
  std::int8_t setup_flag;  // 0: setup bytes present
  std::int8_t data_flag;   // 0: data present
  std::int64_t ts_sec;
  std::int32_t ts_usec;
  std::int32_t status;
  std::uint32_t length;
  std::uint32_t captured;
  std::uint8_t setup[8];
  std::int32_t interval;
  std::int32_t start_frame;
  std::uint32_t transfer_flags;
  std::uint32_t descriptors;
};
// The struct is written to the file as it lies in memory, so a field added or resized would shift
// all that a reader parses after it.
static_assert(sizeof(UsbmonHeader) == 64);

struct __attribute__((packed)) PcapFileHeader {
  // Written in host byte order; a reader finds that order from how these four bytes appear.
  std::uint32_t magic = 0xA1B2C3D4;
  std::uint16_t major = 2;
  std::uint16_t minor = 4;
  std::int32_t zone = 0;
  std::uint32_t sigfigs = 0;
  std::uint32_t snaplen = 65535;
  std::uint32_t linktype = kLinkTypeUsbLinuxMmapped;
};

struct __attribute__((packed)) PcapRecordHeader {
  std::uint32_t sec;
  std::uint32_t usec;
  std::uint32_t captured;
  std::uint32_t length;
};

}  // namespace

// Codes without a case of their own, such as LIBUSB_ERROR_IO, end up as -EPROTO.
int urb_status_of(int libusb_error) {
  switch (libusb_error) {
    case LIBUSB_ERROR_PIPE:
      return -EPIPE;
    case LIBUSB_ERROR_NO_DEVICE:
      return -ENODEV;
    case LIBUSB_ERROR_OVERFLOW:
      return -EOVERFLOW;
    case LIBUSB_ERROR_TIMEOUT:
      return -ETIMEDOUT;
    default:
      return -EPROTO;
  }
}

UsbmonPcap::~UsbmonPcap() { close(); }

bool UsbmonPcap::open(const std::string &path, std::uint16_t bus, std::uint8_t address) {
  return start(std::fopen(path.c_str(), "wb"), bus, address);
}

bool UsbmonPcap::open_descriptor(int fd, std::uint16_t bus, std::uint8_t address) {
  std::FILE *file = fdopen(fd, "wb");
  if (!file) {
    // ::close() may overwrite errno, from which the caller learns why fdopen() failed.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return start(file, bus, address);
}

// Takes ownership of file. A null one returns false, after any earlier capture has been closed and
// its error cleared.
bool UsbmonPcap::start(std::FILE *file, std::uint16_t bus, std::uint8_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) std::fclose(file_);
  error_ = 0;
  file_ = file;
  if (!file_) return false;
  bus_ = bus;
  address_ = address;
  const PcapFileHeader header;
  // The flush makes an unwritable file fail here and not at the first transfer.
  if (std::fwrite(&header, sizeof header, 1, file_) != 1 || std::fflush(file_) != 0) {
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    errno = error;
    return false;
  }
  return true;
}

void UsbmonPcap::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // fclose() writes out what is still buffered, so it can fail too; an earlier error takes
  // precedence.
  if (file_ && std::fclose(file_) != 0 && error_ == 0) error_ = errno;
  file_ = nullptr;
}

int UsbmonPcap::write_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void UsbmonPcap::record(char type, const Setup &s, std::int32_t status, std::uint32_t length,
                        const std::uint8_t *data, std::uint32_t captured, bool with_setup) {
  timeval now{};
  gettimeofday(&now, nullptr);
  UsbmonHeader h{};
  h.id = next_id_;
  h.type = static_cast<std::uint8_t>(type);
  h.transfer_type = kTransferControl;
  h.endpoint = s.is_in() ? 0x80 : 0x00;
  h.device = address_;
  h.bus = bus_;
  h.setup_flag = with_setup ? 0 : '-';
  // Zero means data follows; otherwise the mark gives the direction, as for an IN submission
  // ('<').
  h.data_flag = captured ? 0 : (s.is_in() ? '<' : '>');
  h.ts_sec = now.tv_sec;
  h.ts_usec = static_cast<std::int32_t>(now.tv_usec);
  h.status = status;
  h.length = length;
  h.captured = captured;
  if (with_setup) {
    // 16-bit fields go low byte first: wValue 0x1234 becomes 34 12.
    const std::uint8_t setup[8] = {s.bmRequestType,
                                   s.bRequest,
                                   static_cast<std::uint8_t>(s.wValue),
                                   static_cast<std::uint8_t>(s.wValue >> 8),
                                   static_cast<std::uint8_t>(s.wIndex),
                                   static_cast<std::uint8_t>(s.wIndex >> 8),
                                   static_cast<std::uint8_t>(s.wLength),
                                   static_cast<std::uint8_t>(s.wLength >> 8)};
    std::memcpy(h.setup, setup, sizeof setup);
  }
  // Both lengths count the 64-byte header: 2 captured bytes make 66.
  const PcapRecordHeader r{static_cast<std::uint32_t>(now.tv_sec),
                           static_cast<std::uint32_t>(now.tv_usec),
                           static_cast<std::uint32_t>(sizeof h + captured),
                           static_cast<std::uint32_t>(sizeof h + captured)};
  const bool written = std::fwrite(&r, sizeof r, 1, file_) == 1 &&
                       std::fwrite(&h, sizeof h, 1, file_) == 1 &&
                       (captured == 0 || std::fwrite(data, 1, captured, file_) == captured);
  if (!written && error_ == 0) error_ = errno;
}

void UsbmonPcap::control(const Setup &s, const std::uint8_t *data, int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  const bool in = s.is_in();
  // Submission: the setup packet, and for OUT the data stage.
  record('S', s, -EINPROGRESS, s.wLength, data, in ? 0 : s.wLength, true);
  // Completion: the status, and for IN the bytes that came back.
  const std::int32_t status = result < 0 ? urb_status_of(result) : 0;
  // Capped at wLength so that record() never reads beyond the bytes asked for. An IN request for
  // 64 bytes that returns 2 records a length of 2; a failed one records 0.
  const std::uint32_t moved =
      result < 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(result), s.wLength);
  record('C', s, status, moved, data, in ? moved : 0, false);
  // Advances only after both records, since the shared id pairs them.
  ++next_id_;
  // Flushed per transfer, so finished ones survive a process that dies.
  if (std::fflush(file_) != 0 && error_ == 0) error_ = errno;
}

void UsbmonPcap::submitted(const Setup &s, const std::uint8_t *data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  record('S', s, -EINPROGRESS, s.wLength, data, s.is_in() ? 0 : s.wLength, true);
  // The id is used up, or the next transfer's completion would seem to answer this one.
  ++next_id_;
  std::fflush(file_);
}

}  // namespace varnel::usb
