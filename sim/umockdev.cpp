// SPDX-License-Identifier: MIT
#include "umockdev.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libusb.h>
#include <link.h>
#include <linux/usbdevice_fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "client_memory.hpp"
#include "cpu_pinning.hpp"
#include "hub.hpp"
#include "pcap.hpp"
#include "sysfs_record.hpp"

namespace varnel::sim {

namespace {

// Chapter 9 request codes and descriptor types the receiver answers.
enum : std::uint8_t {
  kGetStatus = 0x00,
  kClearFeature = 0x01,
  kSetFeature = 0x03,
  kSetAddress = 0x05,
  kGetDescriptor = 0x06,
  kGetConfiguration = 0x08,
  kSetConfiguration = 0x09,
  kGetInterface = 0x0A,
  kSetInterface = 0x0B,
};
enum : std::uint8_t {
  kDescDevice = 1,
  kDescConfig = 2,
  kDescString = 3,
  kDescQualifier = 6,
};
constexpr std::size_t kDeviceDescriptorSize = 18;

// Receiver k's serial number (k from 0): VRN-SIM-0001, VRN-SIM-0002, ...
std::string receiver_serial(std::size_t k) {
  char serial[32];
  std::snprintf(serial, sizeof serial, "VRN-SIM-%04zu", k + 1);
  return serial;
}

std::vector<std::uint8_t> string_descriptor(const std::vector<std::string> &strings,
                                            std::uint8_t index) {
  if (index == 0) return {4, kDescString, 0x09, 0x04};  // English (US)
  if (index > strings.size()) return {};
  std::vector<std::uint8_t> d{0, kDescString};
  for (char c : strings[index - 1]) {
    d.push_back(static_cast<std::uint8_t>(c));
    d.push_back(0);
  }
  d[0] = static_cast<std::uint8_t>(d.size());
  return d;
}

// The ioctl's argument itself: for SUBMITURB and DISCARDURB the address of
// the host's urb, for the reaps the address of the host's slot.
std::uint64_t argument(UMockdevIoctlClient *client) {
  gulong value = 0;
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  std::memcpy(&value, arg->data, std::min<std::size_t>(sizeof value, arg->data_len));
  return value;
}

// While a URB is left unanswered libusb polls the device node, which always
// reads as ready, and reaps in a loop; each empty reap waits this long so
// that a wedged receiver does not cost the host a CPU.
constexpr auto kEmptyReapPause = std::chrono::milliseconds(10);

// umockdev makes its folder in TMPDIR (else /tmp) and its ioctl sockets
// under it; a folder it cannot make is a glib trap there, a socket path past
// 106 characters (measured with umockdev 0.17) a stream of warnings and a
// receiver that never answers. Both are told here, in one line, first.
constexpr std::size_t kSocketPathMax = 106;

std::string testbed_place_problem(const std::string &devnode) {
  const char *tmpdir = std::getenv("TMPDIR");
  const bool set = tmpdir && *tmpdir;
  const std::string dir = set ? tmpdir : "/tmp";
  const std::string named = set ? "TMPDIR " + dir : dir;
  const std::size_t longest =
      kSocketPathMax - std::strlen("/umockdev.XXXXXX/ioctl") - devnode.size();
  if (dir.size() > longest)
    return named + " is " + std::to_string(dir.size()) +
           " characters long; the virtual receiver's socket path allows at most " +
           std::to_string(longest) + ": give a shorter TMPDIR";
  std::string probe = dir + "/varnel-sim.XXXXXX";
  if (!mkdtemp(probe.data()))
    return "cannot make the virtual receiver's folder in " + named + ": " + std::strerror(errno);
  rmdir(probe.c_str());
  return {};
}

}  // namespace

std::vector<std::uint8_t> descriptors(const UsbIdentity &id) {
  const std::uint8_t lo_vid = id.vid & 0xFF, hi_vid = id.vid >> 8;
  const std::uint8_t lo_pid = id.pid & 0xFF, hi_pid = id.pid >> 8;
  return {// Device: USB 2.0, vendor specific, 64-byte endpoint 0, one configuration.
          18, kDescDevice, 0x00, 0x02, 0xFF, 0x00, 0x00, 64, lo_vid, hi_vid, lo_pid, hi_pid, 0x00,
          0x01, 1, 2, 3, 1,
          // Configuration 1: one interface, bus powered, 500 mA.
          9, kDescConfig, 25, 0, 1, 1, 0, 0x80, 250,
          // Interface 0: vendor class, one endpoint.
          9, 4, 0, 0, 1, 0xFF, 0x00, 0x00, 0,
          // Endpoint 0x81: bulk IN, 512 bytes, the I/Q sample stream.
          7, 5, 0x81, 0x02, 0x00, 0x02, 0};
}

// A control URB the receiver has taken, waiting for the host's reap (or, left
// unanswered, for its discard). From umockdev's resolve: `resolved` holds the
// urb (umockdev writes it and its buffer back when the reap points the slot
// at it). From the direct path: where the urb and buffer are in the host,
// and what to write there.
struct FinishedUrb {
  UMockdevIoctlData *resolved = nullptr;
  pid_t pid = 0;
  std::uint64_t urb_at = 0, buffer_at = 0;
  int status = 0, actual_length = 0;
  bool in = false;
  std::vector<std::uint8_t> buffer;  // 8 setup bytes, then the data stage

  void release() {
    if (resolved) g_object_unref(resolved);
    resolved = nullptr;
  }
  void fail_as_discarded() {
    if (auto *u = resolved ? reinterpret_cast<usbdevfs_urb *>(resolved->data) : nullptr) {
      u->status = -ENOENT;
      u->actual_length = 0;
    }
    status = -ENOENT;
    actual_length = 0;
  }
};

// One open of a device node by a host, one umockdev connection: as a usbfs
// file does, it keeps its URBs to itself, so that a host reaps only its own,
// whatever another host of the same receiver does meanwhile.
struct Connection {
  // The host process, found at its first SUBMITURB: > 0 its pid, -1 when it
  // cannot be told for sure (umockdev's resolve serves it), 0 not known yet.
  pid_t pid = 0;
  std::deque<FinishedUrb> reaped;  // finished URBs the host has not reaped
  // URBs the receiver never answers, by their address in the host, until the
  // host discards them (libusb does when its timeout expires).
  std::map<std::uint64_t, FinishedUrb> unanswered;

  ~Connection() {
    for (FinishedUrb &urb : reaped) urb.release();
    for (auto &pending : unanswered) pending.second.release();
  }
};

namespace {

// A process of its own that removes the testbed folder when this process ends
// without having removed it (kill -9, a crash, a signal before run_child):
// it waits on a pipe whose only writer is this process and runs rm -rf when
// the pipe closes unwritten. A byte on the pipe says the folder is gone. It is
// started through a short-lived middle process, so it is no child of this one
// (whose children are the host program alone). Returns the pipe's writing
// end, or -1 (no cleaner: the folder is still removed on the ordinary ways out).
int start_cleaner(const std::string &folder) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  // Far from 0, 1 and 2, which the cleaner points at /dev/null.
  const int wait_on = fcntl(p[0], F_DUPFD_CLOEXEC, 10);
  close(p[0]);
  if (wait_on < 0) {
    close(p[1]);
    return -1;
  }
  std::string path = folder;
  char rm[] = "rm", rf[] = "-rf", end[] = "--";
  char *argv[] = {rm, rf, end, path.data(), nullptr};
  const pid_t middle = fork();
  if (middle == 0) {
    // Only async-signal-safe calls: other threads ran at fork.
    if (fork() != 0) _exit(0);
    setsid();  // no terminal's Ctrl-C or hangup reaches it
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &ignore, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // Holding no other descriptor: a pipe or socket of the parent's closes with it.
    close_range(3, static_cast<unsigned>(wait_on) - 1, 0);
    close_range(static_cast<unsigned>(wait_on) + 1, ~0U, 0);
    char byte = 0;
    ssize_t n = 0;
    while ((n = read(wait_on, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) _exit(0);
    execv("/bin/rm", argv);
    _exit(1);
  }
  close(wait_on);
  if (middle < 0) {
    close(p[1]);
    return -1;
  }
  while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return p[1];
}

}  // namespace

// One device on the bus (a hub or a receiver): where it sits, what it
// reports, and its device node's ioctl handler.
struct VirtualBus::Node {
  Device *device = nullptr;  // the receiver's model; a hub has none
  SysfsDevice usb;
  std::vector<bool> connected;  // a hub: which of its ports have a device
  Path path = Path::Fast;
  std::string devnode;
  UMockdevIoctlBase *handler = nullptr;
  usb::UsbmonPcap pcap;

  std::mutex mutex;          // guards the fields below
  std::size_t standard = 0;  // standard requests answered
  std::size_t direct = 0;    // control transfers read and written directly
  // The open connections, from the first ioctl of each until it closes, by
  // a number each connection's object carries (a freed object's address may
  // come back for the next one).
  std::map<std::uint64_t, Connection> connections;
  std::uint64_t last_connection = 0;

  int standard_request(const Setup &s, unsigned char *data);
  bool answer(usbdevfs_urb *urb, unsigned char *buffer);
  Connection &connection(UMockdevIoctlClient *client);  // with mutex held
  pid_t connection_pid(UMockdevIoctlClient *client);
  void set_connection_pid(UMockdevIoctlClient *client, pid_t pid);
  void taken(UMockdevIoctlClient *client, std::uint64_t urb_at, FinishedUrb urb, bool answered);
  bool submit_direct(UMockdevIoctlClient *client, pid_t pid, std::uint64_t urb_at);
  void submit(UMockdevIoctlClient *client);
  void reap(UMockdevIoctlClient *client);
  void discard(UMockdevIoctlClient *client);
  static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
  static void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
};

struct VirtualBus::Impl {
  std::string error;
  Path path = Path::Fast;
  CpuPin pin;
  UMockdevTestbed *testbed = nullptr;
  int tell_cleaner = -1;  // to the process that removes the folder if this one dies first
  std::vector<std::unique_ptr<Node>> nodes;  // the root hub first, parents before children
  std::vector<Node *> receivers;
};

// A real device's USB core: descriptors and the chapter 9 requests, and a
// hub's class requests; anything it has no answer for stalls.
int VirtualBus::Node::standard_request(const Setup &s, unsigned char *data) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++standard;
  }
  const std::vector<std::uint8_t> &desc = usb.descriptors;
  auto reply = [&](const std::vector<std::uint8_t> &bytes) {
    if (bytes.empty()) return static_cast<int>(LIBUSB_ERROR_PIPE);
    const int n = static_cast<int>(std::min<std::size_t>(bytes.size(), s.wLength));
    std::memcpy(data, bytes.data(), n);
    return n;
  };
  if ((s.bmRequestType & 0x60) == 0x20 && !connected.empty()) {
    const auto bytes = hub_class_request(s, connected);
    if (!bytes) return LIBUSB_ERROR_PIPE;
    return s.is_in() ? reply(*bytes) : 0;
  }
  if ((s.bmRequestType & 0x60) != 0) return LIBUSB_ERROR_PIPE;
  if (s.is_in()) {
    switch (s.bRequest) {
      case kGetStatus:
        // Self or bus powered as the configuration says; no remote wakeup, no halt.
        return reply({static_cast<std::uint8_t>((desc[kDeviceDescriptorSize + 7] >> 6) & 1), 0});
      case kGetConfiguration:
        return reply({1});
      case kGetInterface:
        return reply({0});
      case kGetDescriptor: {
        const std::uint8_t type = s.wValue >> 8, index = s.wValue & 0xFF;
        if (type == kDescDevice && index == 0)
          return reply({desc.begin(), desc.begin() + kDeviceDescriptorSize});
        if (type == kDescConfig && index == 0)
          return reply({desc.begin() + kDeviceDescriptorSize, desc.end()});
        if (type == kDescString) return reply(string_descriptor(usb.strings, index));
        if (type == kDescQualifier)  // the same device at the other speed
          return reply({10, kDescQualifier, desc[2], desc[3], desc[4], desc[5], desc[6], desc[7],
                        desc[17], 0});
        return LIBUSB_ERROR_PIPE;
      }
      default:
        return LIBUSB_ERROR_PIPE;
    }
  }
  switch (s.bRequest) {
    case kClearFeature:
    case kSetFeature:
    case kSetAddress:
    case kSetConfiguration:
    case kSetInterface:
      return s.wLength == 0 ? 0 : LIBUSB_ERROR_PIPE;
    default:
      return LIBUSB_ERROR_PIPE;
  }
}

namespace {

// Only control URBs on endpoint 0 with room for the setup packet are served:
// the sample stream is the host's business, no bulk data is modelled.
bool served(const usbdevfs_urb &urb) {
  return urb.type == USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x7F) == 0 &&
         urb.buffer_length >= 8;
}

}  // namespace

namespace {
constexpr const char *kConnectionKey = "varnel-connection";
}  // namespace

Connection &VirtualBus::Node::connection(UMockdevIoctlClient *client) {
  auto *number = static_cast<std::uint64_t *>(g_object_get_data(G_OBJECT(client), kConnectionKey));
  if (!number) {
    number = new std::uint64_t(++last_connection);
    g_object_set_data_full(G_OBJECT(client), kConnectionKey, number,
                           [](gpointer p) { delete static_cast<std::uint64_t *>(p); });
  }
  return connections[*number];
}

pid_t VirtualBus::Node::connection_pid(UMockdevIoctlClient *client) {
  std::lock_guard<std::mutex> lock(mutex);
  return connection(client).pid;
}

void VirtualBus::Node::set_connection_pid(UMockdevIoctlClient *client, pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex);
  connection(client).pid = pid > 0 ? pid : -1;
}

// Runs the transfer whose setup packet and data stage are in `b` (the urb's
// buffer_length bytes) and sets the urb's status and actual_length; false
// when the receiver leaves it unanswered.
bool VirtualBus::Node::answer(usbdevfs_urb *urb, unsigned char *b) {
  Setup s{b[0], b[1], static_cast<std::uint16_t>(b[2] | b[3] << 8),
          static_cast<std::uint16_t>(b[4] | b[5] << 8),
          static_cast<std::uint16_t>(b[6] | b[7] << 8)};
  const int room = urb->buffer_length - 8;
  if (s.wLength > room) s.wLength = static_cast<std::uint16_t>(room);
  unsigned char *stage = b + 8;

  const bool vendor = (s.bmRequestType & 0x60) == 0x40;
  // A receiver that is gone answers nothing, chapter 9 requests included; a
  // hub has no vendor requests.
  bool hangs = false;
  int result = vendor && device           ? device->transfer(s, stage, 0, &hangs)
               : device && device->gone() ? static_cast<int>(LIBUSB_ERROR_NO_DEVICE)
                                          : standard_request(s, stage);
  if (hangs) {
    // Accepted and never completed, as by a receiver that stopped answering.
    pcap.submitted(s, stage);
    return false;
  }
  // The host's buffer cannot take more than wLength bytes, whatever the fault.
  if (result > s.wLength) result = s.wLength;
  pcap.control(s, stage, result);

  urb->status = result < 0 ? usb::urb_status_of(result) : 0;
  urb->actual_length = result < 0 ? 0 : result;
  return true;
}

// A URB taken: answered, it waits for its host's reap; unanswered, for its discard.
void VirtualBus::Node::taken(UMockdevIoctlClient *client, std::uint64_t urb_at, FinishedUrb urb,
                             bool answered) {
  std::lock_guard<std::mutex> lock(mutex);
  Connection &c = connection(client);
  if (answered) {
    c.reaped.push_back(std::move(urb));
  } else {
    // libusb never resubmits a urb in flight; should a host, the older is dropped.
    c.unanswered[urb_at].release();
    c.unanswered[urb_at] = std::move(urb);
  }
}

// The direct path of a submission: urb and buffer read from the host with
// process_vm_readv, no round trip through umockdev's socket; the reap writes
// the results back the same way. false when the kernel refuses the read
// (ptrace rules, another user): the connection falls back to umockdev's
// resolve, which the host's preload serves from inside the host.
bool VirtualBus::Node::submit_direct(UMockdevIoctlClient *client, pid_t pid, std::uint64_t urb_at) {
  usbdevfs_urb urb{};
  int e = read_client(pid, {{urb_at, &urb, sizeof urb}});
  if (e == 0 && !served(urb)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return true;
  }
  FinishedUrb done;
  if (e == 0) {
    done.buffer.resize(static_cast<std::size_t>(urb.buffer_length));
    e = read_client(pid, {{reinterpret_cast<std::uintptr_t>(urb.buffer), done.buffer.data(),
                           done.buffer.size()}});
  }
  if (e == EFAULT) {
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
  }
  if (e != 0) {
    set_connection_pid(client, -1);
    return false;
  }
  const bool answered = answer(&urb, done.buffer.data());
  done.pid = pid;
  done.urb_at = urb_at;
  done.buffer_at = reinterpret_cast<std::uintptr_t>(urb.buffer);
  done.status = urb.status;
  done.actual_length = urb.actual_length;
  done.in = (done.buffer[0] & 0x80) != 0;
  taken(client, urb_at, std::move(done), answered);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++direct;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
  return true;
}

void VirtualBus::Node::submit(UMockdevIoctlClient *client) {
  // The argument is the host's pointer to its urb, which points to the buffer.
  // Taken before resolving, which points the argument at this process's copy.
  const std::uint64_t urb_at = argument(client);
  const pid_t known = path == Path::Fast ? connection_pid(client) : -1;
  if (known > 0 && submit_direct(client, known, urb_at)) return;

  GError *err = nullptr;
  UMockdevIoctlData *arg = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0,
                                                       sizeof(usbdevfs_urb), &err);
  if (!arg) {
    g_clear_error(&err);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  // The connection's first urb, as umockdev read it, tells which process the
  // host is: the one that holds the same bytes at the same address, when no
  // other process does too.
  if (known == 0) set_connection_pid(client, find_client(arg->data, sizeof(usbdevfs_urb), urb_at));
  auto *urb = reinterpret_cast<usbdevfs_urb *>(arg->data);
  if (!served(*urb)) {
    g_object_unref(arg);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
      arg, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &err);
  if (!buffer) {
    g_clear_error(&err);
    g_object_unref(arg);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  FinishedUrb done;
  done.resolved = arg;
  taken(client, urb_at, std::move(done), answer(urb, buffer->data));
  g_object_unref(buffer);
  umockdev_ioctl_client_complete(client, 0, 0);
}

void VirtualBus::Node::reap(UMockdevIoctlClient *client) {
  FinishedUrb urb;
  bool found = false, waiting = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    Connection &c = connection(client);
    if (!c.reaped.empty()) {
      urb = std::move(c.reaped.front());
      c.reaped.pop_front();
      found = true;
    }
    waiting = !c.unanswered.empty();
  }
  if (!found) {
    if (waiting) std::this_thread::sleep_for(kEmptyReapPause);
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return;
  }
  if (!urb.resolved) {
    // Directly, in one process_vm_writev: the urb's status and length, the
    // bytes an IN transfer brought, and the slot pointed at the urb.
    void *at = reinterpret_cast<void *>(static_cast<std::uintptr_t>(urb.urb_at));
    const std::size_t moved = urb.in ? static_cast<std::size_t>(urb.actual_length) : 0;
    const int e = write_client(
        urb.pid, {{urb.urb_at + offsetof(usbdevfs_urb, status), &urb.status, sizeof urb.status},
                  {urb.urb_at + offsetof(usbdevfs_urb, actual_length), &urb.actual_length,
                   sizeof urb.actual_length},
                  {urb.buffer_at + 8, urb.buffer.data() + 8, moved},
                  {argument(client), &at, sizeof at}});
    umockdev_ioctl_client_complete(client, e ? -1 : 0, e ? EFAULT : 0);
    return;
  }
  // The argument points to the host's void* slot: point that at its finished urb.
  GError *err = nullptr;
  UMockdevIoctlData *slot =
      umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void *), &err);
  if (!slot) {
    g_clear_error(&err);
    g_object_unref(urb.resolved);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  umockdev_ioctl_data_set_ptr(slot, 0, urb.resolved);
  g_object_unref(urb.resolved);
  g_object_unref(slot);
  umockdev_ioctl_client_complete(client, 0, 0);
}

// The host cancels a URB the receiver left unanswered: it completes with
// -ENOENT at the next reap, as usbfs returns a discarded URB. A URB that is
// not pending (already completed) cannot be discarded: EINVAL, as usbfs says.
void VirtualBus::Node::discard(UMockdevIoctlClient *client) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    Connection &c = connection(client);
    if (auto it = c.unanswered.find(argument(client)); it != c.unanswered.end()) {
      FinishedUrb urb = std::move(it->second);
      c.unanswered.erase(it);
      urb.fail_as_discarded();
      c.reaped.push_back(std::move(urb));
      found = true;
    }
  }
  umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

gboolean VirtualBus::Node::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                                    gpointer self_ptr) {
  auto *self = static_cast<Node *>(self_ptr);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      GError *err = nullptr;
      UMockdevIoctlData *arg =
          umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof caps, &err);
      if (!arg) {
        g_clear_error(&err);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      std::memcpy(arg->data, &caps, sizeof caps);
      g_object_unref(arg);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:  // no kernel driver to detach or ask
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return TRUE;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    case USBDEVFS_SUBMITURB:
      self->submit(client);
      return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      self->reap(client);
      return TRUE;
    case USBDEVFS_DISCARDURB:
      self->discard(client);
      return TRUE;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return TRUE;
  }
}

// The host closed its device node (or ended): its URBs go with the connection.
void VirtualBus::Node::on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                                   gpointer self_ptr) {
  auto *self = static_cast<Node *>(self_ptr);
  std::lock_guard<std::mutex> lock(self->mutex);
  if (auto *number =
          static_cast<std::uint64_t *>(g_object_get_data(G_OBJECT(client), kConnectionKey)))
    self->connections.erase(*number);
}

Path default_path() {
  const char *plain = std::getenv("VARNEL_SIM_PLAIN");
  return plain && *plain ? Path::Plain : Path::Fast;
}

VirtualBus::VirtualBus(const std::vector<Plug> &plugs, UsbIdentity id, bool behind_hub, Path how)
    : impl_(std::make_unique<Impl>()) {
  Impl &m = *impl_;
  m.path = how;
  const std::size_t limit = behind_hub ? kHubPorts : kRootHubPorts;
  if (plugs.empty() || plugs.size() > limit) {
    m.error = "a bus takes 1 to " + std::to_string(limit) + " receivers" +
              (behind_hub ? " behind its hub" : "");
    return;
  }
  if (id.address < 2 || id.address + plugs.size() + behind_hub > 128) {
    m.error = "no room on the bus for the receivers' addresses";
    return;
  }
  auto add = [&](Device *device, SysfsDevice usb) {
    auto node = std::make_unique<Node>();
    node->device = device;
    node->usb = std::move(usb);
    node->connected.assign(node->usb.maxchild, false);
    node->path = how;
    node->devnode = "/dev/" + usbfs_node(node->usb);
    m.nodes.push_back(std::move(node));
    return m.nodes.back().get();
  };
  Node *root = add(nullptr, {id.bus, 1, "", root_hub_descriptors(kRootHubPorts), root_hub_strings(),
                             kRootHubPorts});
  Node *hub = nullptr;
  std::uint8_t address = id.address;
  if (behind_hub) {
    root->connected[0] = true;
    hub = add(nullptr,
              {id.bus, address++, "1", hub_descriptors(kHubPorts), hub_strings(), kHubPorts});
  }
  for (std::size_t k = 0; k < plugs.size(); ++k) {
    const std::string port = std::to_string(k + 1);
    (hub ? hub : root)->connected[k] = true;
    Node *r = add(plugs[k].device, {id.bus,
                                    address++,
                                    hub ? "1." + port : port,
                                    descriptors(id),
                                    {"Varnel", "Varnel virtual receiver", receiver_serial(k)},
                                    0});
    m.receivers.push_back(r);
    const std::string &pcap = plugs[k].pcap_path;
    if (!pcap.empty() && !r->pcap.open(pcap, id.bus, r->usb.address)) {
      m.error = "cannot write the capture file " + pcap + ": " + std::strerror(errno);
      return;
    }
  }

  // The fast path's two halves in this process: one CPU for every thread
  // (umockdev's worker threads, created below, inherit it, and so does a
  // child), and, where this process is itself the host, its yield library
  // told which path runs.
  if (how == Path::Fast) m.pin.pin();
  using YieldSwitch = void (*)(int);
  if (auto yield =
          reinterpret_cast<YieldSwitch>(dlsym(RTLD_DEFAULT, "varnel_sim_yield_zero_sleeps")))
    yield(how == Path::Fast);
  if (m.error = testbed_place_problem(m.nodes.back()->devnode); !m.error.empty()) return;
  m.testbed = umockdev_testbed_new();
  if (gchar *root = umockdev_testbed_get_root_dir(m.testbed)) {
    m.tell_cleaner = start_cleaner(root);
    g_free(root);
  }
  GError *err = nullptr;
  if (!umockdev_testbed_add_from_string(m.testbed, host_controller_record(id.bus).c_str(), &err)) {
    m.error = std::string("cannot add the host controller to the testbed: ") + err->message;
    g_clear_error(&err);
    return;
  }
  for (auto &node : m.nodes) {
    const std::string record = sysfs_record(node->usb);
    if (!umockdev_testbed_add_from_string(m.testbed, record.c_str(), &err)) {
      m.error = "cannot add " + sysfs_name(node->usb) + " to the testbed: " + err->message;
      g_clear_error(&err);
      return;
    }
  }
  for (auto &node : m.nodes) {
    node->handler = umockdev_ioctl_base_new();
    g_signal_connect(node->handler, "handle-ioctl", G_CALLBACK(&Node::on_ioctl), node.get());
    g_signal_connect(node->handler, "client-vanished", G_CALLBACK(&Node::on_vanished), node.get());
    if (!umockdev_testbed_attach_ioctl(m.testbed, node->devnode.c_str(), node->handler, &err)) {
      m.error = "cannot attach the ioctl handler of " + node->devnode + ": " + err->message;
      g_clear_error(&err);
      return;
    }
  }
}

VirtualBus::~VirtualBus() {
  Impl &m = *impl_;
  for (auto &node : m.nodes) {
    if (m.testbed && node->handler)
      umockdev_testbed_detach_ioctl(m.testbed, node->devnode.c_str(), nullptr);
    if (node->handler) g_object_unref(node->handler);
    std::lock_guard<std::mutex> lock(node->mutex);
    node->connections.clear();
  }
  if (m.testbed) g_object_unref(m.testbed);  // removes the testbed folder
  if (m.tell_cleaner >= 0) {
    // Told, it leaves at once; should the byte not get there, the closed pipe
    // makes it remove a folder that is already gone.
    const char gone = 1;
    [[maybe_unused]] const ssize_t told = write(m.tell_cleaner, &gone, 1);
    close(m.tell_cleaner);
  }
}

bool VirtualBus::ok() const { return impl_->error.empty(); }
const std::string &VirtualBus::error() const { return impl_->error; }
std::size_t VirtualBus::standard_requests(std::size_t k) const {
  Node &node = *impl_->receivers.at(k);
  std::lock_guard<std::mutex> lock(node.mutex);
  return node.standard;
}

int VirtualBus::finish_capture(std::size_t k) {
  Node &node = *impl_->receivers.at(k);
  node.pcap.close();
  return node.pcap.write_error();
}
Path VirtualBus::path() const { return impl_->path; }
std::size_t VirtualBus::direct_transfers(std::size_t k) const {
  Node &node = *impl_->receivers.at(k);
  std::lock_guard<std::mutex> lock(node.mutex);
  return node.direct;
}

VirtualReceiver::VirtualReceiver(Device &device, UsbIdentity id, const std::string &pcap_path,
                                 Path path)
    : bus_({{&device, pcap_path}}, id, false, path) {}

bool preload_loaded() {
  auto visit = [](dl_phdr_info *info, size_t, void *) -> int {
    return info->dlpi_name && std::strstr(info->dlpi_name, "libumockdev-preload") ? 1 : 0;
  };
  return dl_iterate_phdr(visit, nullptr) != 0;
}

namespace {
volatile sig_atomic_t g_child = 0;
// A signal sent to this process alone goes on to the child. One the terminal
// sent (Ctrl-C, a hangup) reached the child's process group, the child with
// it: a second copy would cut short what the child does about the first.
void forward_signal(int sig, siginfo_t *info, void *) {
  if (g_child > 0 && info->si_code != SI_KERNEL) kill(g_child, sig);
}
}  // namespace

// The dynamic loader is asked directly, as ldd does: it lists what this
// executable would load with that environment, and runs nothing.
bool preload_found(const std::string &library, char *const *env) {
  std::vector<std::string> traced;
  for (char *const *e = env; *e; ++e) traced.emplace_back(*e);
  traced.emplace_back("LD_TRACE_LOADED_OBJECTS=1");
  std::vector<char *> traced_env;
  for (auto &s : traced) traced_env.push_back(s.data());
  traced_env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char *const args[] = {exe, nullptr};
  int out[2];
  if (pipe(out) != 0) return true;  // cannot ask: let the child try
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execve(exe, args, traced_env.data());
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0)
      listing.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  if (pid < 0) return true;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return listing.find(library + " => /") != std::string::npos;
}

bool preload_available() {
  std::vector<std::string> strings;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) strings.emplace_back(*e);
  strings.push_back(std::string("LD_PRELOAD=") + kPreload);
  std::vector<char *> env;
  for (auto &s : strings) env.push_back(s.data());
  env.push_back(nullptr);
  return preload_found(kPreload, env.data());
}

namespace {

// The yield library for a child on the fast path: the build tree's for a
// program of the build tree, else the one installed beside the program's
// bin/, else the one in the configured libdir; empty when missing (the child
// then runs without it, slower).
std::string yield_library() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string self = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : "";
  const std::string build = VARNEL_BUILD_DIR "/";
  if (self.compare(0, build.size(), build) == 0)
    return access(VARNEL_SIM_YIELD_BUILT, R_OK) == 0 ? VARNEL_SIM_YIELD_BUILT : "";
  const std::string beside = self.substr(0, self.rfind('/') + 1) + VARNEL_SIM_YIELD_BESIDE;
  for (const std::string &lib : {beside, std::string(VARNEL_SIM_YIELD_INSTALLED)})
    if (access(lib.c_str(), R_OK) == 0) return lib;
  return "";
}

}  // namespace

int run_child(const std::vector<std::string> &argv, Path path, std::string *cannot_start) {
  if (argv.empty()) return 127;
  // Everything the child needs is prepared before fork: glib threads run here.
  std::string preload = kPreload;
  if (path == Path::Fast) {
    if (const std::string yield = yield_library(); !yield.empty()) preload += ":" + yield;
  }
  if (const char *old = std::getenv("LD_PRELOAD"); old && *old) preload += std::string(":") + old;
  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env_strings.emplace_back(*e);
  env_strings.push_back("LD_PRELOAD=" + preload);
  std::vector<char *> env, args;
  for (auto &s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto &s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // The child writes its exec error here; the pipe closes unread on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    if (cannot_start)
      *cannot_start = why;
    else
      std::fprintf(stderr, "varnel-sim: cannot run %s: %s\n", args[0], why.c_str());
    return 127;
  }
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    const std::string why = std::strerror(errno);
    if (cannot_start)
      *cannot_start = why;
    else
      std::fprintf(stderr, "varnel-sim: cannot run %s: %s\n", args[0], why.c_str());
    return 127;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec: other threads ran at fork.
    close(report[0]);
    // Whatever ends this process (kill -9 too), the child is told to go.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execvpe(args[0], args.data(), env.data());
    const int error = errno;
    if (write(report[1], &error, sizeof error) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  g_child = pid;
  struct sigaction sa {};
  struct sigaction old_int {};
  struct sigaction old_term {};
  struct sigaction old_hup {};
  sa.sa_sigaction = forward_signal;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int);
  sigaction(SIGTERM, &sa, &old_term);
  sigaction(SIGHUP, &sa, &old_hup);
  int error = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  g_child = 0;
  if (got == sizeof error) {
    if (cannot_start)
      *cannot_start = std::strerror(error);
    else
      std::fprintf(stderr, "varnel-sim: cannot run %s: %s\n", args[0], std::strerror(error));
    return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace varnel::sim
