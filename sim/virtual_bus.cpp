// SPDX-License-Identifier: MIT
#include "virtual_bus.hpp"

#include <dlfcn.h>
#include <grp.h>
#include <libusb.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cpu_pinning.hpp"
#include "glib_ref.hpp"
#include "hub.hpp"
#include "node_access.h"
#include "output_file.hpp"
#include "pause_server.hpp"
#include "pcap.hpp"
#include "sysfs_record.hpp"
#include "testbed_folder.hpp"
#include "usbfs_node.hpp"

namespace varnel::sim {

// Which receiver answered the host's last vendor request, and the pauses
// recorded after it.
struct PauseLog {
  std::mutex mutex;
  std::size_t last = 0;
  std::vector<Pause> pauses;
};

// One device on the bus (a hub or a receiver): where it sits, what it
// reports, and how its device node answers.
struct VirtualBus::Node : UsbfsNode {
  Device *device = nullptr;  // the receiver's model; a hub has none
  SysfsDevice usb;
  std::string devnode;
  usb::UsbmonPcap pcap;
  Access access = Access::None;
  std::size_t index = 0;  // a receiver's, from 0
  PauseLog *log = nullptr;

  // Where it hangs: its parent's node and port (none for the root hub).
  Node *parent = nullptr;
  std::size_t port = 0;
  // The testbed's, once it runs: the testbed and its sysfs folder.
  UMockdevTestbed *testbed = nullptr;
  std::string sys_dir;

  explicit Node(Path how) : UsbfsNode(how == Path::Fast) {}

  std::size_t standard_requests() const {
    std::lock_guard<std::mutex> lock(mutex);
    return standard;
  }
  // Marks port p (from 1) of a hub as holding a device.
  void connect(std::size_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    connected[port - 1] = true;
  }
  void set_ports(unsigned ports) { connected.assign(ports, false); }
  void disconnect(std::size_t port) {
    std::lock_guard<std::mutex> lock(mutex);
    connected[port - 1] = false;
  }

 private:
  mutable std::mutex mutex;     // guards the fields below
  std::size_t standard = 0;     // standard requests answered
  std::vector<bool> connected;  // a hub: which of its ports have a device
  bool removed = false;         // a receiver unplugged and gone from the bus

  int standard_request(const Setup &s, unsigned char *data) {
    std::vector<bool> ports;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++standard;
      ports = connected;
    }
    return sim::standard_request(usb, ports, s, data);
  }
  bool answer(usbdevfs_urb *urb, unsigned char *buffer) override;
  void interface_held(bool held) override;
  void unplug();
};

struct VirtualBus::Impl {
  std::string error;
  bool capture_refused = false;
  Path path = Path::Fast;
  CpuPin pin;
  GRef<UMockdevTestbed> testbed;
  int tell_cleaner = -1;  // to the process that removes the folder if this one dies first
  std::vector<std::unique_ptr<Node>> nodes;  // the root hub first, parents before children
  std::vector<Node *> receivers;
  PauseLog log;
  std::unique_ptr<PauseServer> pause_server;  // once skip_pauses() started it

  std::string build(const std::vector<Plug> &plugs, UsbIdentity id, bool behind_hub);
  std::string start_testbed();
};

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
  if (vendor && device) {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->last = index;
  }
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
  if (vendor && device && device->gone()) unplug();
  return true;
}

// As the kernel shows a program's claim: the interface's driver is usbfs.
void VirtualBus::Node::interface_held(bool held) {
  if (!device || sys_dir.empty()) return;  // a hub's interface keeps the hub driver
  const std::string at = sysfs_path(usb);
  const std::string link = sys_dir + at + "/" + sysfs_name(usb) + ":1.0/driver";
  if (!held) {
    unlink(link.c_str());
    return;
  }
  std::string up = "../";  // from the interface's folder up to /sys
  for (char c : at)
    if (c == '/') up += "../";
  [[maybe_unused]] const int made = symlink((up + "bus/usb/drivers/usbfs").c_str(), link.c_str());
}

// A receiver that is gone leaves the bus as the kernel has it leave: its
// interface's and its own sysfs folders and the device node deleted, its port
// empty; a program that lists the bus from then on finds it no more, and one
// that still has the node open keeps getting ENODEV-like answers. (No remove
// uevent: umockdev's sender reads the device through libudev, which sees the
// testbed only in a process that has the preload.)
void VirtualBus::Node::unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (removed || !testbed) return;
    removed = true;
  }
  const std::string device_path = "/sys" + sysfs_path(usb);
  const std::string interface_path = device_path + "/" + sysfs_name(usb) + ":1.0";
  umockdev_testbed_remove_device(testbed, interface_path.c_str());
  umockdev_testbed_remove_device(testbed, device_path.c_str());
  // umockdev leaves the node's file in its dev folder.
  g_autofree gchar *root = umockdev_testbed_get_root_dir(testbed);
  unlink((std::string(root) + devnode).c_str());
  if (parent) parent->disconnect(port);
}

namespace {

// A host that ends in the middle of an ioctl (interrupted, killed: it is
// nearly always in one while a request hangs, waiting on its reaps) leaves
// umockdev 0.17 unable to answer it, and umockdev then drops that client
// without closing its socket and says so as a critical warning. Nothing is
// lost: the host is gone, and its file closes with the client. The warning
// is dropped; any other goes on as before.
constexpr const char *kOpenStreamWarning = "Destroying IoctlClient with open stream";

void pass_on_but_open_stream(const gchar *domain, GLogLevelFlags level, const gchar *message,
                             gpointer) {
  if (message && std::strstr(message, kOpenStreamWarning)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

void quiet_open_stream_warning() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(nullptr, G_LOG_LEVEL_CRITICAL, pass_on_but_open_stream, nullptr);
  });
}

}  // namespace

// Each node's owner, group, mode and seat user for the host's open()
// (node_access.c). A machine without group plugdev leaves the group root, as
// udev does with a group it cannot find.
static std::string node_access_record(const std::vector<std::unique_ptr<VirtualBus::Node>> &nodes) {
  const group *plugdev = getgrnam("plugdev");
  const unsigned plugdev_gid = plugdev ? plugdev->gr_gid : 0;
  std::string record;
  for (const auto &node : nodes) {
    const Access access = node->device ? node->access : Access::None;
    const unsigned gid = access == Access::None ? 0 : plugdev_gid;
    const unsigned mode = access == Access::None ? 0664 : 0660;
    const long seat = access == Access::Seat ? static_cast<long>(getuid()) : -1;
    char entry[96];
    std::snprintf(entry, sizeof entry, "%s%s 0 %u %o %ld", record.empty() ? "" : ";",
                  node->devnode.c_str(), gid, mode, seat);
    record += entry;
  }
  return record;
}

Path default_path() {
  const char *plain = std::getenv("VARNEL_SIM_PLAIN");
  return plain && *plain ? Path::Plain : Path::Fast;
}

// The devices of the bus, parents before children, and their captures.
std::string VirtualBus::Impl::build(const std::vector<Plug> &plugs, UsbIdentity id,
                                    bool behind_hub) {
  const std::size_t limit = behind_hub ? kHubPorts : kRootHubPorts;
  if (plugs.empty() || plugs.size() > limit)
    return "a bus takes 1 to " + std::to_string(limit) + " receivers" +
           (behind_hub ? " behind its hub" : "");
  if (id.address < 2 || id.address + plugs.size() + behind_hub > 128)
    return "no room on the bus for the receivers' addresses";
  for (const Plug &plug : plugs)
    if (!plug.serial.empty())
      if (std::string problem = serial_problem(plug.serial); !problem.empty()) return problem;
  auto add = [&](Device *device, SysfsDevice usb) {
    auto node = std::make_unique<Node>(path);
    node->device = device;
    node->usb = std::move(usb);
    node->set_ports(node->usb.maxchild);
    node->devnode = "/dev/" + usbfs_node(node->usb);
    nodes.push_back(std::move(node));
    return nodes.back().get();
  };
  Node *root = add(nullptr, {id.bus, 1, "", root_hub_descriptors(kRootHubPorts), root_hub_strings(),
                             kRootHubPorts});
  Node *hub = nullptr;
  std::uint8_t address = id.address;
  if (behind_hub) {
    root->connect(1);
    hub = add(nullptr,
              {id.bus, address++, "1", hub_descriptors(kHubPorts), hub_strings(), kHubPorts});
    hub->parent = root;
    hub->port = 1;
  }
  for (std::size_t k = 0; k < plugs.size(); ++k) {
    const std::string port = std::to_string(k + 1);
    (hub ? hub : root)->connect(k + 1);
    Node *r =
        add(plugs[k].device,
            {id.bus, address++, hub ? "1." + port : port, descriptors(id),
             receiver_strings(plugs[k].serial.empty() ? receiver_serial(k) : plugs[k].serial), 0});
    r->parent = hub ? hub : root;
    r->port = k + 1;
    r->access = plugs[k].access;
    r->index = k;
    r->log = &log;
    receivers.push_back(r);
    const std::string &pcap = plugs[k].pcap_path;
    if (!pcap.empty()) {
      // Opened as the tool opens it: a FIFO without a reader is refused, not waited for.
      const files::OutputFile file = files::open_output(pcap);
      const std::string problem = file.fd < 0 ? file.error
                                  : r->pcap.open_descriptor(file.fd, id.bus, r->usb.address)
                                      ? ""
                                      : std::strerror(errno);
      if (!problem.empty()) {
        capture_refused = true;
        return "cannot write the capture file " + pcap + ": " + problem;
      }
    }
  }
  return {};
}

// The testbed with every device's records, each device node answered by its node.
std::string VirtualBus::Impl::start_testbed() {
  if (std::string problem = testbed_place_problem(nodes.back()->devnode); !problem.empty())
    return problem;
  testbed.reset(umockdev_testbed_new());
  g_autofree gchar *root = umockdev_testbed_get_root_dir(testbed.get());
  if (root) tell_cleaner = start_cleaner(root);
  GError *raw = nullptr;
  const std::uint8_t bus = nodes.front()->usb.bus;
  if (!umockdev_testbed_add_from_string(testbed.get(), host_controller_record(bus).c_str(), &raw))
    return std::string("cannot add the host controller to the testbed: ") + GErrorRef(raw)->message;
  for (auto &node : nodes) {
    const std::string record = sysfs_record(node->usb);
    if (!umockdev_testbed_add_from_string(testbed.get(), record.c_str(), &raw))
      return "cannot add " + sysfs_name(node->usb) + " to the testbed: " + GErrorRef(raw)->message;
  }
  // Where a claimed interface's driver link points, as in the kernel's sysfs.
  g_autofree gchar *sys = umockdev_testbed_get_sys_dir(testbed.get());
  g_mkdir_with_parents((std::string(sys) + "/bus/usb/drivers/usbfs").c_str(), 0755);
  std::string error;
  for (auto &node : nodes) {
    node->testbed = testbed.get();
    node->sys_dir = sys;
    if (!node->attach(testbed.get(), node->devnode, &error)) return error;
  }
  return {};
}

VirtualBus::VirtualBus(const std::vector<Plug> &plugs, UsbIdentity id, bool behind_hub, Path how)
    : impl_(std::make_unique<Impl>()) {
  Impl &m = *impl_;
  m.path = how;
  if (m.error = m.build(plugs, id, behind_hub); !m.error.empty()) return;
  // The fast path's two halves in this process: one CPU for every thread
  // (umockdev's worker threads, created below, inherit it, and so does a
  // child), and, where this process is itself the host, its yield library
  // told which path runs.
  if (how == Path::Fast) m.pin.pin();
  using YieldSwitch = void (*)(int);
  if (auto yield =
          reinterpret_cast<YieldSwitch>(dlsym(RTLD_DEFAULT, "varnel_sim_yield_zero_sleeps")))
    yield(how == Path::Fast);
  quiet_open_stream_warning();
  m.error = m.start_testbed();
  // Inherited by every host this process starts, as UMOCKDEV_DIR is.
  if (m.error.empty()) setenv(VARNEL_SIM_NODE_ACCESS, node_access_record(m.nodes).c_str(), 1);
}

VirtualBus::~VirtualBus() {
  Impl &m = *impl_;
  for (auto &node : m.nodes)
    if (m.testbed) node->detach(m.testbed.get(), node->devnode);
  m.pause_server.reset();  // before the folder that holds its socket goes
  m.testbed.reset();       // removes the testbed folder
  dismiss_cleaner(m.tell_cleaner);
  unsetenv(VARNEL_SIM_NODE_ACCESS);
}

bool VirtualBus::ok() const { return impl_->error.empty(); }
const std::string &VirtualBus::error() const { return impl_->error; }
bool VirtualBus::capture_refused() const { return impl_->capture_refused; }
std::size_t VirtualBus::standard_requests(std::size_t k) const {
  return impl_->receivers.at(k)->standard_requests();
}

int VirtualBus::finish_capture(std::size_t k) {
  Node &node = *impl_->receivers.at(k);
  node.pcap.close();
  return node.pcap.write_error();
}
Path VirtualBus::path() const { return impl_->path; }

std::string VirtualBus::skip_pauses() {
  Impl &m = *impl_;
  if (!m.error.empty()) return m.error;
  g_autofree gchar *root = umockdev_testbed_get_root_dir(m.testbed.get());
  if (m.pause_server) return {};
  m.pause_server = std::make_unique<PauseServer>();
  std::string problem = m.pause_server->start(root, [&m](std::uint64_t microseconds) {
    std::lock_guard<std::mutex> lock(m.log.mutex);
    const std::size_t k = m.log.last;
    m.log.pauses.push_back({k, m.receivers.at(k)->device->transfers(), microseconds});
  });
  if (!problem.empty()) m.pause_server.reset();
  return problem;
}

std::vector<Pause> VirtualBus::pauses() const {
  std::lock_guard<std::mutex> lock(impl_->log.mutex);
  return impl_->log.pauses;
}
std::size_t VirtualBus::direct_transfers(std::size_t k) const {
  return impl_->receivers.at(k)->direct_transfers();
}

VirtualReceiver::VirtualReceiver(Device &device, UsbIdentity id, const std::string &pcap_path,
                                 Path path)
    : bus_({{&device, pcap_path}}, id, false, path) {}

}  // namespace varnel::sim
