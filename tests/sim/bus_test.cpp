// SPDX-License-Identifier: MIT
// The virtual receiver's bus as a host meets it through real libusb: a reply
// that claims more than the host asked for arrives as wLength bytes on both
// paths, in the host's buffer and in the capture; and with the pauses
// skipped, the driver libraries' pauses return at once and are recorded where
// they fell, while the host's own pause keeps its time.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hub.hpp"
#include "requests.hpp"
#include "run_tool.hpp"
#include "support.hpp"
#include "umockdev.hpp"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

std::uint32_t le32(const std::string &b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Each record of a usbmon capture: its type ('S' or 'C'), the usbmon header's
// length and its data length, and the data bytes the record holds.
struct Record {
  char type;
  std::uint32_t length, captured, held;
};
std::vector<Record> records(const std::string &pcap) {
  std::vector<Record> out;
  for (std::size_t at = 24; at + 16 + 64 <= pcap.size();) {
    const std::uint32_t incl = le32(pcap, at + 8);
    const std::size_t h = at + 16;
    out.push_back({pcap[h + 8], le32(pcap, h + 32), le32(pcap, h + 36), incl - 64});
    at += 16 + incl;
  }
  return out;
}

class LongReply : public ::testing::TestWithParam<sim::Path> {};

TEST_P(LongReply, ReachesTheHostAndTheCaptureAsWLengthBytes) {
  char dir[] = "/tmp/varnel-long-reply.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pcap = std::string(dir) + "/run.pcap";
  sim::Device device;
  device.at(1, sim::Reply::counted(300));  // the device says 300 bytes moved
  {
    sim::VirtualReceiver receiver(device, {}, pcap, GetParam());
    ASSERT_TRUE(receiver.ok()) << receiver.error();
    libusb_context *ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle *h =
        libusb_open_device_with_vid_pid(ctx, sim::kPlaceholderVid, sim::kPlaceholderPid);
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> buffer(64, 0xA5);  // room past wLength, marked
    EXPECT_EQ(
        libusb_control_transfer(h, 0xC0, kReqEepromRead, kEepromBlock, 0, buffer.data(), 16, 1000),
        16);
    EXPECT_EQ(buffer[0], 0x56);  // the map's first byte
    for (std::size_t i = 16; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << i;
    libusb_close(h);
    libusb_exit(ctx);
    EXPECT_EQ(receiver.finish_capture(), 0);
  }
  const std::vector<Record> seen = records(slurp(pcap));
  unlink(pcap.c_str());
  rmdir(dir);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].type, 'C');
  EXPECT_EQ(seen[1].length, 16u);
  EXPECT_EQ(seen[1].captured, 16u);
  EXPECT_EQ(seen[1].held, 16u);
}

INSTANTIATE_TEST_SUITE_P(Paths, LongReply, ::testing::Values(sim::Path::Fast, sim::Path::Plain),
                         [](const auto &info) {
                           return std::string(info.param == sim::Path::Fast ? "fast" : "plain");
                         });

// libusb's handle on the device at hub port `port` (0: the hub itself).
libusb_device_handle *open_behind_hub(libusb_context *ctx, int port) {
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device_handle *handle = nullptr;
  for (ssize_t i = 0; i < n && !handle; ++i) {
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    if ((port == 0 && depth == 1 && ports[0] == 1) ||
        (port > 0 && depth == 2 && ports[0] == 1 && ports[1] == port))
      libusb_open(list[i], &handle);
  }
  libusb_free_device_list(list, 1);
  return handle;
}

// The port status the hub gives (GET_STATUS to a port), or the libusb error.
std::vector<int> port_status(libusb_device_handle *hub, std::uint16_t port) {
  unsigned char status[4] = {};
  const int r = libusb_control_transfer(hub, 0xA3, 0x00, 0, port, status, 4, 1000);
  if (r < 0) return {r};
  return {status[0], status[1], status[2], status[3]};
}

// Behind the hub, a port with a receiver is connected, enabled and high
// speed (0x0503); an empty one, or one whose receiver was unplugged, only
// powered (0x0100); a port the hub does not have stalls.
TEST(HubPorts, StatusFollowsWhatIsPluggedIn) {
  sim::Device devices[2];
  devices[1].gone_from(1);  // receiver 2 leaves at its first request
  sim::VirtualBus bus({{&devices[0], ""}, {&devices[1], ""}}, {}, true);
  ASSERT_TRUE(bus.ok()) << bus.error();
  libusb_context *ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device_handle *hub = open_behind_hub(ctx, 0);
  ASSERT_NE(hub, nullptr);
  const std::vector<int> connected{0x03, 0x05, 0, 0}, empty{0x00, 0x01, 0, 0};
  EXPECT_EQ(port_status(hub, 1), connected);
  EXPECT_EQ(port_status(hub, 2), connected);
  for (std::uint16_t port = 3; port <= sim::kHubPorts; ++port)
    EXPECT_EQ(port_status(hub, port), empty) << port;
  EXPECT_EQ(port_status(hub, 0), std::vector<int>{LIBUSB_ERROR_PIPE});
  EXPECT_EQ(port_status(hub, sim::kHubPorts + 1), std::vector<int>{LIBUSB_ERROR_PIPE});

  libusb_device_handle *second = open_behind_hub(ctx, 2);
  ASSERT_NE(second, nullptr);
  unsigned char version[2];
  EXPECT_EQ(libusb_control_transfer(second, 0xC0, kReqFirmwareVersion, 0, 0, version, 2, 1000),
            LIBUSB_ERROR_NO_DEVICE);
  libusb_close(second);
  EXPECT_EQ(port_status(hub, 1), connected);
  EXPECT_EQ(port_status(hub, 2), empty);
  libusb_close(hub);
  libusb_exit(ctx);
}

// As usbfs: a URB that is not pending (never submitted, or already
// completed) cannot be discarded, EINVAL, which libusb reads as "already
// done, reap it"; a claim of an interface the receiver does not have is ENOENT.
TEST(UsbfsNode, RefusesWhatIsNotThereAsUsbfsDoes) {
  sim::Device device;
  sim::VirtualReceiver receiver(device);
  ASSERT_TRUE(receiver.ok()) << receiver.error();
  const int fd = open("/dev/bus/usb/001/002", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  usbdevfs_urb never_submitted{};
  errno = 0;
  EXPECT_EQ(ioctl(fd, USBDEVFS_DISCARDURB, &never_submitted), -1);
  EXPECT_EQ(errno, EINVAL);
  unsigned int interface = 1;
  errno = 0;
  EXPECT_EQ(ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interface), -1);
  EXPECT_EQ(errno, ENOENT);
  close(fd);
}

class SkippedPauses : public LibusbHostTest {};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The loader's two pauses (after the status, between the FIFO restart's two
// requests) and OpenHW's (after the ADC's registers) on record at once, each
// after the request it follows; the host's own sleep(1) is a second.
TEST_F(SkippedPauses, RecordedWhereTheyFallAndTheHostsOwnKeepsItsTime) {
  // (That they return at once is the stand-in library's case below: here
  // the upload's own time differs between the paths.)
  int loaded = 0, opened = 0;
  {
    Stdout quiet;  // the libraries' lines
    loaded = fn<int (*)(libusb_device_handle *)>(VARNEL_LOADER_LIB, "varnel_hw_init")(handle);
    opened =
        fn<int (*)(libusb_device_handle *, int32_t)>(VARNEL_CTRL_LIB, "OpenHW")(handle, 1536000);
  }
  ASSERT_EQ(loaded, 1);
  ASSERT_EQ(opened, 1);
  const std::vector<sim::Pause> seen = pauses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (sim::Pause{0, 3322, 1000000}));  // after 0xE5, the status
  EXPECT_EQ(seen[1], (sim::Pause{0, 3324, 1000000}));  // between 0xEB and 0xE8, the FIFO restart
  const auto codes_seen = codes();
  EXPECT_EQ(codes_seen[3321], kReqConfigStatus);
  EXPECT_EQ(codes_seen[3323], kReqFifoStop);
  EXPECT_EQ(codes_seen[3324], kReqFifoInit);
  // OpenHW's: after its last ADC register write, before what follows it.
  ASSERT_LT(seen[2].after_request, codes_seen.size());
  EXPECT_EQ(seen[2].microseconds, 1000000u);
  EXPECT_EQ(codes_seen[seen[2].after_request - 1], kReqAdcWrite);
  EXPECT_NE(codes_seen[seen[2].after_request], kReqAdcWrite);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(::sleep(1), 0u);
  EXPECT_GE(seconds_since(start), 1.0);
  EXPECT_EQ(pauses().size(), 3u);
}

// A library's usleep and nanosleep are skipped as its sleep is, each with
// the time it asked for.
TEST_F(SkippedPauses, EveryWayALibraryPausesIsSkipped) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fn<int (*)()>(VARNEL_STAND_IN_LIB, "varnel_stand_in_pauses")(), 0);
  EXPECT_LT(seconds_since(start), 0.5);
  EXPECT_EQ(pauses(), (std::vector<sim::Pause>{{0, 0, 250000}, {0, 0, 500000}, {0, 0, 2000000}}));
}

}  // namespace
}  // namespace varnel::test
