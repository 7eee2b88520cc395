// SPDX-License-Identifier: MIT
// USB tools nobody here wrote, run under the launcher, each for one receiver,
// two, and two behind a hub: every receiver shows with its full strings, its
// address and its port, as on a real bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "run_tool.hpp"

namespace varnel::test {
namespace {

// One receiver as a client must show it.
struct Unit {
  unsigned address;
  std::string ports;  // below the bus: "2" is port path 1-2
  std::string serial;
};

struct Layout {
  const char *name;
  std::vector<std::string> options;
  std::vector<Unit> units;
};

const Layout kLayouts[] = {
    {"one", {}, {{2, "1", "VRN-SIM-0001"}}},
    {"two", {"--receivers", "2"}, {{2, "1", "VRN-SIM-0001"}, {3, "2", "VRN-SIM-0002"}}},
    {"behind_hub",
     {"--receivers", "2", "--hub"},
     {{3, "1.1", "VRN-SIM-0001"}, {4, "1.2", "VRN-SIM-0002"}}},
};

std::string three(unsigned n) {
  char s[8];
  std::snprintf(s, sizeof s, "%03u", n);
  return s;
}
std::string last_port(const Unit &u) { return u.ports.substr(u.ports.rfind('.') + 1); }
unsigned depth(const Unit &u) {
  return 1 + static_cast<unsigned>(std::count(u.ports.begin(), u.ports.end(), '.'));
}
// lsusb names a device after the machine's hardware database where that knows
// its IDs (udev's hwdb has pid.codes' 1209:0001 once the udev package is
// there) and after its own strings only where it does not: the line is found by
// its address and IDs, and the strings are held in -v's iManufacturer and
// iProduct lines, which are the device's own on every machine.
std::string lsusb_line(const Unit &u) {
  return "\nBus 001 Device " + three(u.address) + ": ID 1209:0001 ";
}

// What a client shows of one receiver: a text that finds its entry, and the
// texts that entry (the line, or the paragraph when `paragraph`) holds.
struct Entry {
  std::string find;
  std::vector<std::string> holds;
};

struct Client {
  const char *name;
  std::vector<std::string> argv;
  bool paragraph;
  Entry (*entry)(const Unit &);
};

const char kPyusb[] =
    "import usb.core\n"
    "for d in usb.core.find(find_all=True, idVendor=0x1209, idProduct=0x0001):\n"
    "    print(d.bus, d.address, d.port_numbers, '|'.join([d.manufacturer, d.product,\n"
    "          d.serial_number]))\n";

const Client kClients[] = {
    {"lsusb",
     {"lsusb"},
     false,
     [](const Unit &u) {
       return Entry{lsusb_line(u), {}};
     }},
    {"lsusb_verbose",
     {"lsusb", "-v", "-d", "1209:0001"},
     true,
     [](const Unit &u) {
       return Entry{lsusb_line(u),
                    {"\n  iManufacturer           1 Varnel\n",
                     "\n  iProduct                2 Varnel virtual receiver\n",
                     "\n  iSerial                 3 " + u.serial + "\n",
                     "\n        bEndpointAddress     0x81  EP 1 IN\n"}};
     }},
    {"lsusb_tree",
     {"lsusb", "-t"},
     false,
     [](const Unit &u) {
       // Nested one level deeper per hub; the class name comes from the hwdb,
       // where there is one.
       return Entry{"\n" + std::string(4 * depth(u), ' ') + "|__ Port " + last_port(u) + ": Dev " +
                        std::to_string(u.address) + ", If 0, Class=",
                    {", 480M\n"}};
     }},
    {"usb_devices",
     {"usb-devices"},
     true,
     [](const Unit &u) {
       char port[8], dev[8];
       std::snprintf(port, sizeof port, "%02u", std::stoi(last_port(u)) - 1);
       std::snprintf(dev, sizeof dev, "%3u", u.address);
       return Entry{
           "\nS:  SerialNumber=" + u.serial + "\n",
           {"\nT:  Bus=01 Lev=0" + std::to_string(depth(u)) + " ",
            std::string(" Port=") + port + " ", std::string(" Dev#=") + dev + " Spd=480 MxCh= 0\n",
            "\nP:  Vendor=1209 ProdID=0001 Rev=01.00\n", "\nS:  Manufacturer=Varnel\n",
            "\nS:  Product=Varnel virtual receiver\n",
            "\nI:  If#= 0 Alt= 0 #EPs= 1 Cls=ff(vend.) Sub=00 Prot=00 Driver=(none)\n",
            "\nE:  Ad=81(I) Atr=02(Bulk) MxPS= 512 Ivl=0ms\n"}};
     }},
    {"pyusb",
     {"/usr/bin/python3", "-c", kPyusb},
     false,
     [](const Unit &u) {
       std::string ports = "(";
       for (char c : u.ports) ports += c == '.' ? std::string(", ") : std::string(1, c);
       ports += depth(u) == 1 ? ",)" : ")";
       return Entry{"\n1 " + std::to_string(u.address) + " " + ports +
                        " Varnel|Varnel virtual receiver|" + u.serial + "\n",
                    {}};
     }},
    {"libusb_port_numbers",
     {USB_PORTS},
     false,
     [](const Unit &u) {
       return Entry{"\n1 " + std::to_string(u.address) + " 1-" + u.ports +
                        " 1209:0001 Varnel|Varnel virtual receiver|" + u.serial + "\n",
                    {}};
     }},
};

void PrintTo(const Client &c, std::ostream *os) { *os << c.name; }
void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

class UsbClients : public ::testing::TestWithParam<std::tuple<Client, Layout>> {};

TEST_P(UsbClients, ShowEveryReceiver) {
  const auto &[client, layout] = GetParam();
  std::vector<std::string> argv{VARNEL_SIM_TOOL};
  argv.insert(argv.end(), layout.options.begin(), layout.options.end());
  argv.push_back("--");
  argv.insert(argv.end(), client.argv.begin(), client.argv.end());
  const ToolRun run = run_tool(argv, false);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string out = "\n" + run.out;
  const std::string end = client.paragraph ? "\n\n" : "\n";
  for (const Unit &u : layout.units) {
    const Entry e = client.entry(u);
    const auto at = out.find(e.find);
    ASSERT_NE(at, std::string::npos) << "no " << e.find << " in\n" << run.out;
    const auto from = out.rfind(end, at + 1), to = out.find(end, at + e.find.size() - 1);
    const std::string entry = out.substr(from, to == std::string::npos ? to : to - from + 1);
    for (const std::string &text : e.holds)
      EXPECT_NE(entry.find(text), std::string::npos) << "no " << text << " in\n" << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Launcher, UsbClients,
                         ::testing::Combine(::testing::ValuesIn(kClients),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace varnel::test
