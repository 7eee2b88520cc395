// SPDX-License-Identifier: MIT
#include "listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "device_strings.hpp"
#include "errors.hpp"
#include "varnel_host.h"

namespace varnel::host {
namespace {

std::optional<std::string> string_descriptor(libusb_device_handle *h, std::uint8_t index,
                                             std::uint16_t language) {
  if (index == 0) return std::nullopt;
  unsigned char d[256];
  const int n = libusb_get_string_descriptor(h, index, language, d, sizeof d);
  if (n < 2 || d[1] != LIBUSB_DT_STRING) return std::nullopt;
  return utf8_from_utf16le(d + 2, std::min(n, static_cast<int>(d[0])) - 2);
}

// The kernel's copy of a string, readable without opening the device.
std::optional<std::string> sysfs_string(const std::string &path, const char *name) {
  if (path.empty()) return std::nullopt;
  std::ifstream in("/sys/bus/usb/devices/" + path + "/" + name);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  return text;
}

}  // namespace

std::string port_path(libusb_device *device) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  // A device on no port is the bus's root hub, which the kernel names usbN.
  if (n == 0) return "usb" + std::to_string(libusb_get_bus_number(device));
  if (n < 0) return "";
  std::string path = std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < n; ++i) path += (i ? "." : "-") + std::to_string(ports[i]);
  return path;
}

namespace {

// Opens the receiver to read its strings and tell its access, then closes it.
void read_strings(ListedReceiver *r) {
  libusb_device_handle *h = nullptr;
  const int opened = libusb_open(r->device, &h);
  if (opened == 0) {
    libusb_device_descriptor d;
    unsigned char languages[4];
    std::uint16_t language = 0x0409;
    if (libusb_get_string_descriptor(h, 0, 0, languages, sizeof languages) >= 4)
      language = static_cast<std::uint16_t>(languages[2] | languages[3] << 8);
    if (libusb_get_device_descriptor(r->device, &d) == 0) {
      r->manufacturer = string_descriptor(h, d.iManufacturer, language);
      r->product = string_descriptor(h, d.iProduct, language);
      r->serial = string_descriptor(h, d.iSerialNumber, language);
    }
    // A driver on interface 0, the kernel's or usbfs for a program that claimed it.
    struct stat st;
    const bool taken = libusb_kernel_driver_active(h, 0) == 1 ||
                       stat(("/sys/bus/usb/devices/" + r->path + ":1.0/driver").c_str(), &st) == 0;
    r->access = taken ? "busy" : "ok";
    libusb_close(h);
  } else {
    r->access = opened == LIBUSB_ERROR_ACCESS ? "no permission"
                : opened == LIBUSB_ERROR_BUSY ? "busy"
                                              : std::string("error: ") + libusb_error_name(opened);
  }
  // Without access (or a reply) the kernel's copy of the strings still shows.
  if (!r->manufacturer) r->manufacturer = sysfs_string(r->path, "manufacturer");
  if (!r->product) r->product = sysfs_string(r->path, "product");
  if (!r->serial) r->serial = sysfs_string(r->path, "serial");
}

}  // namespace

Context::~Context() {
  if (list) libusb_free_device_list(list, 1);
  if (ctx) libusb_exit(ctx);
}

int Bus::scan(const Choice &o) {
  context_ = std::make_shared<Context>();
  if (int r = libusb_init(&context_->ctx); r < 0) {
    context_->ctx = nullptr;
    return fail_usb("libusb_init", r);
  }
  const ssize_t n = libusb_get_device_list(context_->ctx, &context_->list);
  if (n < 0) {
    context_->list = nullptr;
    return fail_usb("listing USB devices", static_cast<int>(n));
  }
  libusb_device **const devices = context_->list;
  const bool by_place = o.bus >= 0 || !o.path.empty();
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(devices[i], &d) < 0) continue;
    ListedReceiver r;
    r.device = devices[i];
    r.bus = libusb_get_bus_number(devices[i]);
    r.address = libusb_get_device_address(devices[i]);
    r.path = port_path(devices[i]);
    r.vid = d.idVendor;
    r.pid = d.idProduct;
    const bool ids = r.vid == o.vid && r.pid == o.pid;
    const bool place = (o.bus < 0 || (r.bus == o.bus && r.address == o.address)) &&
                       (o.path.empty() || r.path == o.path);
    // A place chooses among receivers only: a hub or any other device there
    // must never get the receiver's vendor requests (init would upload the
    // configuration image to it). It is kept to be named, from sysfs alone.
    if (by_place && place && !ids) {
      r.manufacturer = sysfs_string(r.path, "manufacturer");
      r.product = sysfs_string(r.path, "product");
      r.serial = sysfs_string(r.path, "serial");
      others_.push_back(r);
    } else if (ids && (!by_place || place)) {
      found_.push_back(r);
    }
  }
  // By bus and port, which stay put across replugs; libusb lists devices in
  // the reverse of the order it found them.
  const auto order = [](const ListedReceiver &r) {
    std::vector<int> key{r.bus};
    std::size_t at = r.path.find('-');
    while (at != std::string::npos) {
      key.push_back(std::atoi(r.path.c_str() + at + 1));
      at = r.path.find('.', at + 1);
    }
    return key;
  };
  std::stable_sort(
      found_.begin(), found_.end(),
      [&](const ListedReceiver &a, const ListedReceiver &b) { return order(a) < order(b); });
  return VARNEL_HOST_SUCCESS;
}

std::vector<ListedReceiver> Bus::matching(const Choice &o, bool open_each) {
  for (ListedReceiver &r : found_) {
    if (open_each) {
      read_strings(&r);
      continue;
    }
    // Choosing opens none but the one chosen: the kernel's strings suffice,
    // the device's own only where the kernel shows none.
    r.manufacturer = sysfs_string(r.path, "manufacturer");
    r.product = sysfs_string(r.path, "product");
    r.serial = sysfs_string(r.path, "serial");
    if (!r.serial && !o.serial.empty()) read_strings(&r);
  }
  if (o.serial.empty()) return found_;
  std::vector<ListedReceiver> exact, prefix;
  for (const ListedReceiver &r : found_) {
    if (!r.serial) continue;
    if (*r.serial == o.serial) exact.push_back(r);
    if (r.serial->starts_with(o.serial)) prefix.push_back(r);
  }
  return exact.empty() ? prefix : exact;
}

ListedReceiver identify(libusb_device *device) {
  ListedReceiver r;
  r.device = device;
  r.bus = libusb_get_bus_number(device);
  r.address = libusb_get_device_address(device);
  r.path = port_path(device);
  libusb_device_descriptor d;
  if (libusb_get_device_descriptor(device, &d) == 0) {
    r.vid = d.idVendor;
    r.pid = d.idProduct;
  }
  r.manufacturer = sysfs_string(r.path, "manufacturer");
  r.product = sysfs_string(r.path, "product");
  r.serial = sysfs_string(r.path, "serial");
  r.access = "ok";
  return r;
}

std::string describe(const ListedReceiver &r) {
  auto shown = [](const std::optional<std::string> &s) { return s ? printable(*s) : "-"; };
  char head[64];
  std::snprintf(head, sizeof head, "%-8s bus %d address %d  %04x:%04x", r.path.c_str(), r.bus,
                r.address, r.vid, r.pid);
  return std::string(head) + "  serial " + shown(r.serial) + "  " + shown(r.manufacturer) + " / " +
         shown(r.product) + (r.access.empty() ? "" : "  " + r.access);
}

std::string not_a_receiver_line(const Bus &bus, const Choice &o) {
  if (bus.others_there().empty()) return "";
  const ListedReceiver &d = bus.others_there().front();
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", d.vid, d.pid);
  std::string what = ids;
  const std::pair<const char *, const std::optional<std::string> *> strings[] = {
      {"manufacturer", &d.manufacturer}, {"product", &d.product}, {"serial", &d.serial}};
  for (const auto &[name, value] : strings)
    if (*value) what += std::string(", ") + name + " '" + printable(**value) + "'";
  return "no receiver " + wanted(o) + ": the device there is " + what +
         ", not a receiver; nothing was sent to it";
}

std::string wanted(const Choice &o) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", o.vid, o.pid);
  std::string text = o.bus >= 0 || !o.path.empty() ? "" : ids;
  if (o.bus >= 0)
    text += "at bus " + std::to_string(o.bus) + " address " + std::to_string(o.address);
  if (!o.path.empty()) text += (o.bus >= 0 ? " and at path " : "at path ") + o.path;
  if (o.bus >= 0 || !o.path.empty()) text += std::string(" with IDs ") + ids;
  if (!o.serial.empty()) text += " with a serial number '" + o.serial + "' or beginning so";
  return text;
}

}  // namespace varnel::host
