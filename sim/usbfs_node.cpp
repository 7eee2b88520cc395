// SPDX-License-Identifier: MIT
#include "usbfs_node.hpp"

#include <errno.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "client_memory.hpp"

namespace varnel::sim {

namespace {

// While a URB is left unanswered libusb polls the device node, which always
// reads as ready, and reaps in a loop; each empty reap waits this long so
// that a wedged receiver does not cost the host a CPU.
constexpr auto kEmptyReapPause = std::chrono::milliseconds(10);

constexpr const char *kFileKey = "varnel-usbfs-file";

// The ioctl's argument itself: for SUBMITURB and DISCARDURB the address of
// the host's urb, for the reaps the address of the host's slot, for the
// claims the address of the interface number.
std::uint64_t argument(UMockdevIoctlClient *client) {
  gulong value = 0;
  UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
  std::memcpy(&value, arg->data, std::min<std::size_t>(sizeof value, arg->data_len));
  return value;
}

// What the argument points to in the host, `size` bytes at `offset`, read
// through umockdev; empty when the host has no such memory.
GRef<UMockdevIoctlData> resolve(UMockdevIoctlData *data, gsize offset, gsize size) {
  GError *raw = nullptr;
  GRef<UMockdevIoctlData> resolved(umockdev_ioctl_data_resolve(data, offset, size, &raw));
  GErrorRef error(raw);
  return resolved;
}
GRef<UMockdevIoctlData> resolve_argument(UMockdevIoctlClient *client, gsize size) {
  return resolve(umockdev_ioctl_client_get_arg(client), 0, size);
}

void complete(UMockdevIoctlClient *client, int error) {
  umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
}

// Only control URBs on endpoint 0 with room for the setup packet are served:
// the sample stream is the host's business, no bulk data is modelled.
bool served(const usbdevfs_urb &urb) {
  return urb.type == USBDEVFS_URB_TYPE_CONTROL && (urb.endpoint & 0x7F) == 0 &&
         urb.buffer_length >= 8;
}

}  // namespace

// A control URB the receiver has taken, waiting for the host's reap (or, left
// unanswered, for its discard). From umockdev's resolve: `resolved` holds the
// urb (umockdev writes it and its buffer back when the reap points the slot
// at it). From the direct path: where the urb and buffer are in the host,
// and what to write there.
struct FinishedUrb {
  GRef<UMockdevIoctlData> resolved;
  pid_t pid = 0;
  std::uint64_t urb_at = 0, buffer_at = 0;
  int status = 0, actual_length = 0;
  bool in = false;
  std::vector<std::uint8_t> buffer;  // 8 setup bytes, then the data stage

  void fail_as_discarded() {
    if (auto *u = resolved ? reinterpret_cast<usbdevfs_urb *>(resolved->data) : nullptr) {
      u->status = -ENOENT;
      u->actual_length = 0;
    }
    status = -ENOENT;
    actual_length = 0;
  }
};

// One open of the device node by a host, one umockdev client: as a usbfs
// file does, it keeps its URBs to itself, so that a host reaps only its own,
// whatever another host of the same device does meanwhile.
struct UsbfsFile {
  // The host process, found at its first SUBMITURB: > 0 its pid, -1 when it
  // cannot be told for sure (umockdev's resolve serves it), 0 not known yet.
  pid_t pid = 0;
  std::deque<FinishedUrb> reaped;  // finished URBs the host has not reaped
  // URBs the device never answers, by their address in the host, until the
  // host discards them (libusb does when its timeout expires).
  std::map<std::uint64_t, FinishedUrb> unanswered;
};

// The node as its clients' keys reach it: cleared when it detaches.
struct UsbfsNode::Watch {
  explicit Watch(UsbfsNode *n) : node(n) {}
  std::mutex mutex;
  UsbfsNode *node;
};

UsbfsNode::UsbfsNode(bool direct) : direct_(direct), watch_(std::make_shared<Watch>(this)) {}
UsbfsNode::~UsbfsNode() {
  std::lock_guard<std::mutex> lock(watch_->mutex);
  watch_->node = nullptr;
}

bool UsbfsNode::attach(UMockdevTestbed *testbed, const std::string &devnode, std::string *error) {
  handler_.reset(umockdev_ioctl_base_new());
  g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(&UsbfsNode::on_ioctl), this);
  g_signal_connect(handler_.get(), "client-vanished", G_CALLBACK(&UsbfsNode::on_vanished), this);
  GError *raw = nullptr;
  if (umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler_.get(), &raw)) return true;
  GErrorRef failed(raw);
  *error = "cannot attach the ioctl handler of " + devnode + ": " + failed->message;
  handler_.reset();
  return false;
}

void UsbfsNode::detach(UMockdevTestbed *testbed, const std::string &devnode) {
  if (handler_) umockdev_testbed_detach_ioctl(testbed, devnode.c_str(), nullptr);
  handler_.reset();
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->node = nullptr;  // a client freed later finds no node
  }
  std::lock_guard<std::mutex> lock(mutex_);
  files_.clear();
}

std::size_t UsbfsNode::direct_transfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return direct_count_;
}

// What a umockdev client carries: its file's number, and the way back to
// the node while the node is attached. umockdev frees it with the client,
// when the host has closed the node or ended (umockdev 0.17 emits no
// client-vanished of its own): the file closes then.
struct UsbfsNode::FileKey {
  std::shared_ptr<Watch> watch;
  std::uint64_t number;
};

std::uint64_t UsbfsNode::file_number(UMockdevIoctlClient *client) {
  auto *key = static_cast<FileKey *>(g_object_get_data(G_OBJECT(client), kFileKey));
  if (!key) {
    key = new FileKey{watch_, ++last_file_};
    g_object_set_data_full(G_OBJECT(client), kFileKey, key, &UsbfsNode::on_client_gone);
  }
  return key->number;
}

UsbfsFile &UsbfsNode::file(UMockdevIoctlClient *client) {
  std::unique_ptr<UsbfsFile> &f = files_[file_number(client)];
  if (!f) f = std::make_unique<UsbfsFile>();
  return *f;
}

pid_t UsbfsNode::file_pid(UMockdevIoctlClient *client) {
  std::lock_guard<std::mutex> lock(mutex_);
  return file(client).pid;
}

void UsbfsNode::set_file_pid(UMockdevIoctlClient *client, pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  file(client).pid = pid > 0 ? pid : -1;
}

// A URB taken: answered, it waits for its host's reap; unanswered, for its discard.
void UsbfsNode::taken(UMockdevIoctlClient *client, std::uint64_t urb_at, FinishedUrb urb,
                      bool answered) {
  std::lock_guard<std::mutex> lock(mutex_);
  UsbfsFile &f = file(client);
  // libusb never resubmits a urb in flight; should a host, the older is dropped.
  if (answered)
    f.reaped.push_back(std::move(urb));
  else
    f.unanswered[urb_at] = std::move(urb);
}

// The direct path of a submission: urb and buffer read from the host with
// process_vm_readv, no round trip through umockdev's socket; the reap writes
// the results back the same way. false when the kernel refuses the read
// (ptrace rules, another user): the file falls back to umockdev's resolve,
// which the host's preload serves from inside the host.
bool UsbfsNode::submit_direct(UMockdevIoctlClient *client, pid_t pid, std::uint64_t urb_at) {
  usbdevfs_urb urb{};
  int e = read_client(pid, {{urb_at, &urb, sizeof urb}});
  if (e == 0 && !served(urb)) {
    complete(client, EINVAL);
    return true;
  }
  FinishedUrb done;
  if (e == 0) {
    done.buffer.resize(static_cast<std::size_t>(urb.buffer_length));
    e = read_client(pid, {{reinterpret_cast<std::uintptr_t>(urb.buffer), done.buffer.data(),
                           done.buffer.size()}});
  }
  if (e == EFAULT) {
    complete(client, EFAULT);
    return true;
  }
  if (e != 0) {
    set_file_pid(client, -1);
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
    std::lock_guard<std::mutex> lock(mutex_);
    ++direct_count_;
  }
  complete(client, 0);
  return true;
}

void UsbfsNode::submit(UMockdevIoctlClient *client) {
  // The argument is the host's pointer to its urb, which points to the buffer.
  // Taken before resolving, which points the argument at this process's copy.
  const std::uint64_t urb_at = argument(client);
  const pid_t known = direct_ ? file_pid(client) : -1;
  if (known > 0 && submit_direct(client, known, urb_at)) return;

  GRef<UMockdevIoctlData> arg = resolve_argument(client, sizeof(usbdevfs_urb));
  if (!arg) return complete(client, EFAULT);
  // The file's first urb, as umockdev read it, tells which process the host
  // is: the one that holds the same bytes at the same address, when no other
  // process does too.
  if (known == 0) set_file_pid(client, find_client(arg->data, sizeof(usbdevfs_urb), urb_at));
  auto *urb = reinterpret_cast<usbdevfs_urb *>(arg->data);
  if (!served(*urb)) return complete(client, EINVAL);
  GRef<UMockdevIoctlData> buffer =
      resolve(arg.get(), offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length));
  if (!buffer) return complete(client, EFAULT);
  const bool answered = answer(urb, buffer->data);
  FinishedUrb done;
  done.resolved = std::move(arg);
  taken(client, urb_at, std::move(done), answered);
  complete(client, 0);
}

void UsbfsNode::reap(UMockdevIoctlClient *client) {
  FinishedUrb urb;
  bool found = false, waiting = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    UsbfsFile &f = file(client);
    if (!f.reaped.empty()) {
      urb = std::move(f.reaped.front());
      f.reaped.pop_front();
      found = true;
    }
    waiting = !f.unanswered.empty();
  }
  if (!found) {
    if (waiting) std::this_thread::sleep_for(kEmptyReapPause);
    return complete(client, EAGAIN);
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
    return complete(client, e ? EFAULT : 0);
  }
  // The argument points to the host's void* slot: point that at its finished urb.
  GRef<UMockdevIoctlData> slot = resolve_argument(client, sizeof(void *));
  if (!slot) return complete(client, EFAULT);
  umockdev_ioctl_data_set_ptr(slot.get(), 0, urb.resolved.get());
  complete(client, 0);
}

// The host cancels a URB the device left unanswered: it completes with
// -ENOENT at the next reap, as usbfs returns a discarded URB. A URB that is
// not pending (already completed) cannot be discarded: EINVAL, as usbfs says.
void UsbfsNode::discard(UMockdevIoctlClient *client) {
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    UsbfsFile &f = file(client);
    if (auto it = f.unanswered.find(argument(client)); it != f.unanswered.end()) {
      FinishedUrb urb = std::move(it->second);
      f.unanswered.erase(it);
      urb.fail_as_discarded();
      f.reaped.push_back(std::move(urb));
      found = true;
    }
  }
  complete(client, found ? 0 : EINVAL);
}

// Interface 0, the device's only one, belongs to the first file that claims
// it: another file's claim fails with EBUSY, as when a driver or another
// program holds it, until the holder releases it or closes the node. A claim
// the holder repeats succeeds; releasing what the file does not hold is
// EINVAL; an interface the device does not have is ENOENT.
void UsbfsNode::claim(UMockdevIoctlClient *client, bool release) {
  GRef<UMockdevIoctlData> arg = resolve_argument(client, sizeof(unsigned int));
  if (!arg) return complete(client, EFAULT);
  unsigned int interface = 0;
  std::memcpy(&interface, arg->data, sizeof interface);
  if (interface >= 32) return complete(client, EINVAL);
  if (interface != 0) return complete(client, ENOENT);
  int error = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t number = file_number(client);
    if (release) {
      error = interface_holder_ == number ? 0 : EINVAL;
      changed = error == 0;
      if (changed) interface_holder_ = 0;
    } else if (interface_holder_ == 0) {
      interface_holder_ = number;
      changed = true;
    } else if (interface_holder_ != number) {
      error = EBUSY;
    }
  }
  if (changed) interface_held(!release);
  complete(client, error);
}

// An interface's driver: usbfs while a file holds it (libusb takes that
// for no kernel driver), else none.
void UsbfsNode::driver(UMockdevIoctlClient *client) {
  GRef<UMockdevIoctlData> arg = resolve_argument(client, sizeof(usbdevfs_getdriver));
  if (!arg) return complete(client, EFAULT);
  auto *asked = reinterpret_cast<usbdevfs_getdriver *>(arg->data);
  bool held = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = asked->interface == 0 && interface_holder_ != 0;
  }
  if (!held) return complete(client, ENODATA);
  std::snprintf(asked->driver, sizeof asked->driver, "usbfs");
  complete(client, 0);
}

gboolean UsbfsNode::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self_ptr) {
  auto *self = static_cast<UsbfsNode *>(self_ptr);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      const std::uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      GRef<UMockdevIoctlData> arg = resolve_argument(client, sizeof caps);
      if (!arg) {
        complete(client, EFAULT);
        return TRUE;
      }
      std::memcpy(arg->data, &caps, sizeof caps);
      complete(client, 0);
      return TRUE;
    }
    case USBDEVFS_GETDRIVER:
      self->driver(client);
      return TRUE;
    case USBDEVFS_IOCTL:  // no kernel driver to detach
      complete(client, ENODATA);
      return TRUE;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      self->claim(client, request == USBDEVFS_RELEASEINTERFACE);
      return TRUE;
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      complete(client, 0);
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
      complete(client, ENOTTY);
      return TRUE;
  }
}

// The host closed its device node (or ended): its URBs, and its claim, go
// with the file.
void UsbfsNode::closed(std::uint64_t number) {
  std::unique_ptr<UsbfsFile> gone;
  bool released = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = files_.find(number); it != files_.end()) {
      gone = std::move(it->second);
      files_.erase(it);
    }
    released = interface_holder_ == number;
    if (released) interface_holder_ = 0;
  }
  if (released) interface_held(false);
}

void UsbfsNode::on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self_ptr) {
  if (auto *key = static_cast<FileKey *>(g_object_get_data(G_OBJECT(client), kFileKey)))
    static_cast<UsbfsNode *>(self_ptr)->closed(key->number);
}

void UsbfsNode::on_client_gone(gpointer key_ptr) {
  std::unique_ptr<FileKey> key(static_cast<FileKey *>(key_ptr));
  std::lock_guard<std::mutex> lock(key->watch->mutex);
  if (key->watch->node) key->watch->node->closed(key->number);
}

}  // namespace varnel::sim
