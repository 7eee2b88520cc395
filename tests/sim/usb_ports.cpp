// SPDX-License-Identifier: MIT
// Lists every USB device libusb finds, one line each: bus, address, the port
// path built from libusb_get_port_numbers as sysfs names it ("1-4.2", "usb1"
// for a root hub), VID:PID, and the manufacturer, product and serial strings
// read from the device ("-" for one it cannot read).
#include <libusb.h>

#include <cstdio>
#include <string>

namespace {

std::string text(libusb_device_handle *handle, std::uint8_t index) {
  unsigned char s[256];
  if (!handle || index == 0) return "-";
  const int n = libusb_get_string_descriptor_ascii(handle, index, s, sizeof s);
  return n < 0 ? "-" : std::string(reinterpret_cast<char *>(s), static_cast<std::size_t>(n));
}

}  // namespace

int main() {
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) < 0) return 1;
  libusb_device **list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx, &list);
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(list[i], &d) < 0) continue;
    const unsigned bus = libusb_get_bus_number(list[i]);
    std::uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    std::string path = depth > 0 ? std::to_string(bus) + "-" : "usb" + std::to_string(bus);
    for (int p = 0; p < depth; ++p) path += (p ? "." : "") + std::to_string(ports[p]);
    libusb_device_handle *handle = nullptr;
    if (libusb_open(list[i], &handle) < 0) handle = nullptr;
    std::printf("%u %u %s %04x:%04x %s|%s|%s\n", bus, libusb_get_device_address(list[i]),
                path.c_str(), d.idVendor, d.idProduct, text(handle, d.iManufacturer).c_str(),
                text(handle, d.iProduct).c_str(), text(handle, d.iSerialNumber).c_str());
    if (handle) libusb_close(handle);
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  return n < 0 ? 1 : 0;
}
