// SPDX-License-Identifier: MIT
// The virtual bus as a kernel keeps it for several programs: interface 0 is
// one file's at a time (another process's claim is EBUSY, so the tool lists
// the receiver busy and cannot run on it), the claim goes with a release or
// with the file, and a receiver that is unplugged leaves the bus (sysfs
// folders and device node gone: no longer listed or openable). This process
// is one host through its own libusb; the tool runs as the other.
#include <gtest/gtest.h>
#include <libusb.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "requests.hpp"
#include "run_tool.hpp"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

// What the tool runs with: the receiver's IDs, whatever the build's default.
ToolRun varnel(std::vector<std::string> args) {
  args.insert(args.begin(), {VARNEL_TOOL, "--device", "1209:0001"});
  return run_tool(args, true);
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The driver link of the receiver's interface: there while a program holds
// it, as the kernel shows usbfs.
const std::string kInterfaceDriver = "/sys/bus/usb/devices/1-1:1.0/driver";

// Waits up to a second for the link to come or go: a closed file reaches
// the receiver's thread a moment after close() returns.
bool driver_link_becomes(bool there) {
  for (int i = 0; i < 100; ++i) {
    if (exists(kInterfaceDriver) == there) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class Claim : public LibusbHostTest {};

TEST_F(Claim, HeldByOneProcessTheOtherListsItBusyAndCannotRunOnIt) {
  ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
  EXPECT_TRUE(exists(kInterfaceDriver));
  const ToolRun list = varnel({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("VRN-SIM-0001  Varnel / Varnel virtual receiver  busy"),
            std::string::npos)
      << list.out;
  const ToolRun info = varnel({"info"});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.err.find("claiming the receiver's interface 0: LIBUSB_ERROR_BUSY"),
            std::string::npos)
      << info.err;
  EXPECT_EQ(trace().size(), 0u);

  // Released, it is the other's.
  ASSERT_EQ(libusb_release_interface(handle, 0), 0);
  EXPECT_FALSE(exists(kInterfaceDriver));
  const ToolRun after = varnel({"info"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_GT(trace().size(), 0u);
}

// A program that closes the node (or ends) without releasing loses its
// claim, as the kernel releases a closed file's interfaces.
TEST_F(Claim, GoesWithTheFileClosedWithoutRelease) {
  ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
  libusb_close(handle);
  handle = nullptr;
  EXPECT_TRUE(driver_link_becomes(false));
  const ToolRun info = varnel({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
}

// Each open of the node is a file of its own: a second open in the same
// process cannot claim what the first holds either.
TEST_F(Claim, AnotherFileOfTheSameProcessIsRefused) {
  ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
  libusb_context *other = nullptr;
  ASSERT_EQ(libusb_init(&other), 0);
  libusb_device_handle *second =
      libusb_open_device_with_vid_pid(other, sim::kPlaceholderVid, sim::kPlaceholderPid);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
  // An interface the receiver does not have is not found, as the kernel says.
  EXPECT_EQ(libusb_claim_interface(second, 1), LIBUSB_ERROR_NOT_FOUND);
  libusb_close(second);
  libusb_exit(other);
  // The first file's claim stands.
  EXPECT_TRUE(exists(kInterfaceDriver));
}

class ClaimOfAHost : public VirtualReceiverTest {};

// A host killed while it waits on a request the receiver never answers (in
// the middle of an ioctl, which umockdev cannot finish for it) loses its
// claim too: another program gets the receiver once it is gone.
TEST_F(ClaimOfAHost, KilledInTheMiddleOfAHangGoesWithIt) {
  device.at(1, sim::Reply::hang());
  const std::string script =
      "tool() { \"$0\" --device 1209:0001 \"$@\"; }\n"
      "\"$0\" --device 1209:0001 --timeout 0 open >/dev/null 2>&1 & host=$!\n"
      "i=0; until tool list | grep -q ' busy$'; do\n"
      "  i=$((i + 1)); [ $i -lt 100 ] || { echo never busy; exit 1; }; sleep 0.05; done\n"
      "echo held; kill -9 $host; wait $host\n"
      "i=0; until tool list | grep -q ' ok$'; do\n"
      "  i=$((i + 1)); [ $i -lt 100 ] || { echo still busy; exit 1; }; sleep 0.05; done\n"
      "echo free";
  const ToolRun run = run_tool({"sh", "-c", script, VARNEL_TOOL}, true);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "held\nfree\n") << run.err;
}

class Unplug : public VirtualReceiverTest {
 protected:
  // Port 1's status word as the root hub reports it to a hub-class
  // GET_STATUS, through this process's own libusb; -1 when it cannot be read.
  int root_hub_port_1() {
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0) return -1;
    int status = -1;
    if (libusb_device_handle *hub = libusb_open_device_with_vid_pid(ctx, 0x1d6b, 0x0002)) {
      unsigned char b[4] = {};
      if (libusb_control_transfer(hub, 0xA3, 0x00, 0, 1, b, sizeof b, 1000) == 4)
        status = b[0] | b[1] << 8;
      libusb_close(hub);
    }
    libusb_exit(ctx);
    return status;
  }
};

// After request 2 the receiver is gone: the run that unplugged it fails at
// request 3, and from then on the bus has no receiver.
TEST_F(Unplug, RemovesTheReceiverFromTheBus) {
  device.gone_from(3);
  ASSERT_TRUE(exists("/sys/bus/usb/devices/1-1"));
  ASSERT_TRUE(exists("/dev/bus/usb/001/002"));
  EXPECT_EQ(root_hub_port_1(), 0x0503);  // powered, connected, enabled, high speed
  const ToolRun open = varnel({"open"});
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) at request 3 "),
            std::string::npos)
      << open.err;
  for (const char *gone : {"/sys/bus/usb/devices/1-1", "/sys/bus/usb/devices/1-1:1.0",
                           "/sys/devices/platform/varnel-sim.0/usb1/1-1", "/dev/bus/usb/001/002"})
    EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_TRUE(exists("/sys/bus/usb/devices/usb1"));  // the bus stays
  EXPECT_EQ(root_hub_port_1(), 0x0100);              // powered, nothing there

  const ToolRun list = varnel({"list"});
  EXPECT_EQ(list.out.find("VRN-SIM-0001"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("list: 0 receivers"), std::string::npos) << list.out;
  const std::size_t sent = trace().size();
  const ToolRun info = varnel({"info"});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(trace().size(), sent);  // nothing reached a receiver
}

}  // namespace
}  // namespace varnel::test
