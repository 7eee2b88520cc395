// SPDX-License-Identifier: MIT
// One device node's usbfs, as libusb uses it through umockdev: the ioctls it
// issues, the life of each control URB from its submission to its reap (or
// discard), and the claim of the device's interface. Each open of the node is
// a file of its own, as in usbfs: it reaps only its own URBs, and the first
// file to claim an interface holds it until it releases it or closes.
#pragma once

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "glib_ref.hpp"

namespace varnel::sim {

struct FinishedUrb;
struct UsbfsFile;

class UsbfsNode {
 public:
  // direct: read and write the host's urb, buffer and reap slot with
  // process_vm_readv/writev where the kernel allows it (the fast path).
  explicit UsbfsNode(bool direct);
  virtual ~UsbfsNode();
  UsbfsNode(const UsbfsNode &) = delete;
  UsbfsNode &operator=(const UsbfsNode &) = delete;

  // Answers every ioctl on `devnode` of `testbed` from now on; false with
  // *error set when umockdev refuses.
  bool attach(UMockdevTestbed *testbed, const std::string &devnode, std::string *error);
  void detach(UMockdevTestbed *testbed, const std::string &devnode);

  // Control transfers whose urb and buffer were read from the host directly.
  std::size_t direct_transfers() const;

 protected:
  // Runs the transfer whose setup packet and data stage are in `buffer` (the
  // urb's buffer_length bytes) and sets the urb's status and actual_length;
  // false when the device leaves it unanswered.
  virtual bool answer(usbdevfs_urb *urb, unsigned char *buffer) = 0;
  // Interface 0 was claimed by a file (held) or is free again: what the
  // kernel shows as the interface's driver.
  virtual void interface_held(bool held) = 0;

 private:
  struct Watch;
  struct FileKey;
  std::uint64_t file_number(UMockdevIoctlClient *client);  // with mutex_ held
  UsbfsFile &file(UMockdevIoctlClient *client);            // with mutex_ held
  void closed(std::uint64_t file);
  pid_t file_pid(UMockdevIoctlClient *client);
  void set_file_pid(UMockdevIoctlClient *client, pid_t pid);
  void taken(UMockdevIoctlClient *client, std::uint64_t urb_at, FinishedUrb urb, bool answered);
  bool submit_direct(UMockdevIoctlClient *client, pid_t pid, std::uint64_t urb_at);
  void submit(UMockdevIoctlClient *client);
  void reap(UMockdevIoctlClient *client);
  void discard(UMockdevIoctlClient *client);
  void claim(UMockdevIoctlClient *client, bool release);
  void driver(UMockdevIoctlClient *client);
  static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
  static void on_vanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);
  static void on_client_gone(gpointer key);

  const bool direct_;
  std::shared_ptr<Watch> watch_;
  GRef<UMockdevIoctlBase> handler_;

  mutable std::mutex mutex_;  // guards the fields below
  std::size_t direct_count_ = 0;
  // The open files, from the first ioctl of each until it closes, by a
  // number each file's umockdev client carries (a freed client's address may
  // come back for the next one).
  std::map<std::uint64_t, std::unique_ptr<UsbfsFile>> files_;
  std::uint64_t last_file_ = 0;
  std::uint64_t interface_holder_ = 0;  // the file that claimed interface 0, 0 for none
};

}  // namespace varnel::sim
