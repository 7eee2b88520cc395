// SPDX-License-Identifier: MIT
#include "sysfs_record.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace varnel::sim {

namespace {

// Turns a device's descriptors, strings and bus position into the text records that describe it in
// a mock sysfs tree. The path helpers build on one another: the controller's path starts the
// device's path, and that in turn starts the path of its interfaces. The main builder writes the
// device's record first, then walks the configuration descriptors once and appends one record per
// interface. Everything is appended to plain strings and nothing is kept between calls. A blank
// line ends a record, so the order of the appends matters.
constexpr unsigned kUsbDeviceMajor = 189;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 255 characters is cut without notice. Full paths, device strings and the
// descriptor dump are therefore joined with + or appended piece by piece instead of passing
// through here.
std::string format(const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// Little-endian: bytes 34 12 give 0x1234. A pair that does not lie wholly inside the vector reads
// as 0.
unsigned le16(const std::vector<std::uint8_t> &d, std::size_t at) {
  return at + 1 < d.size() ? d[at] | d[at + 1] << 8 : 0;
}

// One attribute as the kernel shows it (value and newline), escaped for the
// record: a backslash and a newline become \\ and \n.
void attribute(std::string &record, const std::string &name, const std::string &value,
               bool newline = true) {
  record += "A: " + name + "=";
  for (char c : value) {
    if (c == '\\')
      record += "\\\\";
    else if (c == '\n')
      record += "\\n";
    else
      record += c;
  }
  if (newline) record += "\\n";
  record += '\n';
}

// An endpoint's directory (ep_00 in the device, ep_81 in an interface). The
// interval is the kernel's decoding at high speed, in micro-frames of 125 us.
void endpoint(std::string &record, const std::string &dir, const std::uint8_t *ep) {
  // Indexed by the low two bits of bmAttributes, so the mask keeps the index within 0 to 3.
  static const char *const kTypes[] = {"Control", "Isoc", "Bulk", "Interrupt"};
  const unsigned address = ep[2], attributes = ep[3], type = attributes & 3;
  const unsigned interval = ep[6];
  unsigned us = 0;
  // Isochronous and interrupt intervals are exponents: 4 means 2^3 = 8 micro-frames, 1000 us,
  // shown as "1ms". Zero is tested first because the shift would otherwise be by -1. Control and
  // bulk OUT count micro-frames directly, and bulk IN stays at 0, shown as "0ms".
  if (type == 1 || type == 3)
    us = interval ? 1u << (interval - 1) : 0;
  else if (type == 0 || (type == 2 && !(address & 0x80)))
    us = interval;
  us *= 125;
  const std::string prefix = dir + "/";
  attribute(record, prefix + "bEndpointAddress", format("%02x", address));
  attribute(record, prefix + "bInterval", format("%02x", interval));
  attribute(record, prefix + "bLength", format("%02x", ep[0]));
  attribute(record, prefix + "bmAttributes", format("%02x", attributes));
  attribute(record, prefix + "direction", type == 0 ? "both" : (address & 0x80) ? "in" : "out");
  attribute(record, prefix + "interval",
            us % 1000 ? format("%uus", us) : format("%ums", us / 1000));
  attribute(record, prefix + "type", kTypes[type]);
  // The first seven bytes are copied into a vector for le16, so the caller must pass at least that
  // many. Bytes 00 02 at offset 4 give "0200".
  attribute(record, prefix + "wMaxPacketSize", format("%04x", le16({ep, ep + 7}, 4)));
}

// USB string indexes start at 1, hence the shift by one. Index 0 (no string) and an index past the
// list both give an empty string.
std::string string_at(const SysfsDevice &d, unsigned index) {
  return index >= 1 && index <= d.strings.size() ? d.strings[index - 1] : std::string();
}

}  // namespace

std::string sysfs_name(const SysfsDevice &d) {
  return d.ports.empty() ? format("usb%u", d.bus) : format("%u-%s", d.bus, d.ports.c_str());
}

std::string host_controller_path(std::uint8_t bus) {
  // Buses count from 1 and controllers from 0, so the bus must be at least 1.
  return format("/devices/platform/varnel-sim.%u", bus - 1u);
}

std::string host_controller_record(std::uint8_t bus) {
  return "P: " + host_controller_path(bus) +
         "\nE: SUBSYSTEM=platform\nE: DRIVER=varnel-sim\n"
         "L: driver=../../../bus/platform/drivers/varnel-sim\n\n";
}

std::string sysfs_path(const SysfsDevice &d) {
  std::string path = host_controller_path(d.bus) + format("/usb%u", d.bus);
  // Each hub on the way is a folder of its own: 1-4, then 1-4.2 inside it.
  for (std::size_t dot = 0; dot != std::string::npos && !d.ports.empty();) {
    // For ports "4.2" the first pass stops at the dot and adds /1-4. The second finds no further
    // dot, so substr takes the whole string, adds /1-4.2 and the loop ends.
    dot = d.ports.find('.', dot + 1);
    path += format("/%u-%s", d.bus, d.ports.substr(0, dot).c_str());
  }
  return path;
}

std::string usbfs_node(const SysfsDevice &d) {
  return format("bus/usb/%03u/%03u", d.bus, d.address);
}

std::string sysfs_record(const SysfsDevice &d) {
  const std::vector<std::uint8_t> &desc = d.descriptors;
  // Room for the device descriptor and the configuration header. The fixed offsets into desc and
  // config below rely on this check; shorter input gives an empty record.
  if (desc.size() < 18 + 9) return {};
  const std::uint8_t *config = desc.data() + 18;
  const bool root = d.ports.empty();
  const std::string path = sysfs_path(d), name = sysfs_name(d), node = usbfs_node(d);
  const unsigned vid = le16(desc, 8), pid = le16(desc, 10), bcd = le16(desc, 12);
  // Each bus owns 128 minors and addresses start at 1: bus 1 address 2 is minor 1, bus 2 address 1
  // is minor 128.
  const unsigned minor = (d.bus - 1u) * 128 + (d.address - 1u);
  // One slash per folder below /sys, so this many "../" lead from the device's folder back to /sys
  // for the driver links.
  const std::size_t depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  std::string up;
  for (std::size_t i = 0; i < depth; ++i) up += "../";

  std::string r = "P: " + path + "\nN: " + node + "\n";
  r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  r += format("E: DEVNAME=/dev/%s\nE: MAJOR=%u\nE: MINOR=%u\n", node.c_str(), kUsbDeviceMajor,
              minor);
  r += format("E: PRODUCT=%x/%x/%x\nE: TYPE=%u/%u/%u\n", vid, pid, bcd, desc[4], desc[5], desc[6]);
  r += format("E: BUSNUM=%03u\nE: DEVNUM=%03u\nE: ID_VENDOR_ID=%04x\nE: ID_MODEL_ID=%04x\n", d.bus,
              d.address, vid, pid);
  attribute(r, "authorized", "1");
  if (root) {
    attribute(r, "authorized_default", "1");
    attribute(r, "interface_authorized_default", "1");
  }
  attribute(r, "avoid_reset_quirk", "0");
  attribute(r, "bConfigurationValue", format("%u", config[5]));
  attribute(r, "bDeviceClass", format("%02x", desc[4]));
  attribute(r, "bDeviceProtocol", format("%02x", desc[6]));
  attribute(r, "bDeviceSubClass", format("%02x", desc[5]));
  attribute(r, "bMaxPacketSize0", format("%u", desc[7]));
  // The descriptor counts in units of 2 mA: 250 becomes "500mA".
  attribute(r, "bMaxPower", format("%umA", config[8] * 2u));
  attribute(r, "bNumConfigurations", format("%u", desc[17]));
  // Padded with a space, not a zero: one interface reads " 1".
  attribute(r, "bNumInterfaces", format("%2u", config[4]));
  attribute(r, "bcdDevice", format("%04x", bcd));
  attribute(r, "bmAttributes", format("%2x", config[7]));
  attribute(r, "busnum", format("%u", d.bus));
  // No configuration string: the kernel's file reads empty, without a newline.
  attribute(r, "configuration", string_at(d, config[6]), config[6] != 0);
  attribute(r, "dev", format("%u:%u", kUsbDeviceMajor, minor));
  attribute(r, "devnum", format("%u", d.address));
  attribute(r, "devpath", root ? "0" : d.ports);
  attribute(r, "idProduct", format("%04x", pid));
  attribute(r, "idVendor", format("%04x", vid));
  attribute(r, "ltm_capable", "no");
  // With index 0 the attribute is left out altogether, unlike configuration above, which is then
  // present but empty.
  if (desc[14]) attribute(r, "manufacturer", string_at(d, desc[14]));
  attribute(r, "maxchild", format("%u", d.maxchild));
  if (desc[15]) attribute(r, "product", string_at(d, desc[15]));
  attribute(r, "quirks", "0x0");
  attribute(r, "removable", root ? "unknown" : "removable");
  attribute(r, "rx_lanes", "1");
  if (desc[16]) attribute(r, "serial", string_at(d, desc[16]));
  attribute(r, "speed", "480");
  attribute(r, "tx_lanes", "1");
  attribute(r, "urbnum", "0");
  // The high byte is the major version: bytes 00 02 give " 2.00".
  attribute(r, "version", format("%2x.%02x", desc[3], desc[2]));
  // Endpoint 0 has no descriptor of its own in the configuration, so one is made up here with the
  // packet size from the device descriptor.
  const std::uint8_t ep0[7] = {7, 5, 0x00, 0x00, desc[7], 0, 0};
  endpoint(r, "ep_00", ep0);
  r += "H: descriptors=";
  for (std::uint8_t b : desc) r += format("%02X", b);
  r += "\nL: driver=" + up + "bus/usb/drivers/usb\n\n";

  // Interfaces (alternate setting 0) with their endpoints, named as the
  // kernel does: bus-ports:configuration.interface, 1-0 for the root hub.
  const std::string prefix = root ? format("%u-0", d.bus) : name;
  // The configuration's stated length, capped at the bytes really present, so the walk cannot
  // leave the vector.
  const std::size_t total = std::min<std::size_t>(le16(desc, 18 + 2), desc.size() - 18);
  // The interface record still being built. While it is empty, endpoint descriptors are skipped.
  std::string intf;
  // Each step needs a length and a type byte. A length below 2 ends the walk, as a zero would keep
  // it in place forever.
  for (std::size_t at = 0; at + 2 <= total && config[at] >= 2; at += config[at]) {
    const std::uint8_t *p = config + at;
    if (at + p[0] > total) break;
    if (p[1] == 4 && p[0] >= 9 && p[3] == 0) {
      // The previous interface is complete once the next one starts.
      r += intf;
      const std::string iname = format("%s:%u.%u", prefix.c_str(), config[5], p[2]);
      const std::string modalias =
          format("usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X", vid, pid, bcd,
                 desc[4], desc[5], desc[6], p[5], p[6], p[7], p[2]);
      const bool hub = p[5] == 0x09;
      intf = "P: " + path + "/" + iname + "\n";
      intf += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
      if (hub) intf += "E: DRIVER=hub\n";
      intf += format("E: PRODUCT=%x/%x/%x\nE: TYPE=%u/%u/%u\nE: INTERFACE=%u/%u/%u\n", vid, pid,
                     bcd, desc[4], desc[5], desc[6], p[5], p[6], p[7]);
      intf += "E: MODALIAS=" + modalias + "\n";
      attribute(intf, "authorized", "1");
      attribute(intf, "bAlternateSetting", format("%2u", p[3]));
      attribute(intf, "bInterfaceClass", format("%02x", p[5]));
      attribute(intf, "bInterfaceNumber", format("%02x", p[2]));
      attribute(intf, "bInterfaceProtocol", format("%02x", p[7]));
      attribute(intf, "bInterfaceSubClass", format("%02x", p[6]));
      attribute(intf, "bNumEndpoints", format("%02x", p[4]));
      if (p[8]) attribute(intf, "interface", string_at(d, p[8]));
      attribute(intf, "modalias", modalias);
      attribute(intf, "supports_autosuspend", "1");
      // One "../" more than the device's link, since the interface's folder lies inside the
      // device's.
      if (hub) intf += "L: driver=../" + up + "bus/usb/drivers/hub\n";
      intf += "\n";
    } else if (p[1] == 5 && p[0] >= 7 && !intf.empty()) {
      // Endpoint lines go before the interface's closing blank line.
      intf.pop_back();
      endpoint(intf, format("ep_%02x", p[2]), p);
      intf += "\n";
    } else if (p[1] == 4) {
      // An interface descriptor shorter than nine bytes also lands here, and its endpoints are
      // skipped too.
      r += intf;  // another alternate setting: its endpoints are not in sysfs
      intf.clear();
    }
  }
  // The loop stores an interface when another follows, so the last one is added here.
  return r + intf;
}

}  // namespace varnel::sim
