// SPDX-License-Identifier: MIT
// End to end through real libusb: the libraries are loaded as a host loads
// them and every request travels libusb -> usbfs ioctls -> umockdev -> the
// receiver model. The protocol's pauses return at once and are read from the
// receiver's record (the launcher's tests time them in real time).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "requests.hpp"
#include "support.hpp"
#include "umockdev.hpp"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

// Runs the loader, the control library and the command-line tool against simulated receivers. For
// the two libraries this process is the libusb host: the fixture finds functions and state objects
// by name, and the tests compare results, printed text and state with the receiver model and its
// recorded requests. Order matters in a full run: the loader configures the receiver, OpenHW sets
// up the clock, and only then can SetHWLO compute a word. The capture test uses no fixture; it
// runs the tool with its own simulator and reads the resulting file back.
constexpr std::size_t kUploadRequests = 3322;  // 0xE3, 3,319 chunks, closing byte, 0xE5

class EndToEnd : public LibusbHostTest {
 protected:
  template <typename T>
  T &object(const char *name) {
    void *lib = dlopen(VARNEL_CTRL_LIB, RTLD_NOW | RTLD_LOCAL);
    return *static_cast<T *>(dlsym(lib, name));
  }
  int hw_init() {
    return fn<int (*)(libusb_device_handle *)>(VARNEL_LOADER_LIB, "varnel_hw_init")(handle);
  }
};

TEST_F(EndToEnd, TypicalRunConfiguresOpensTunesAndSwitches) {
  Stdout out;
  ASSERT_EQ(hw_init(), 1);
  // The model wants a FIFO restart by default, so the query is followed by stop and init: 3,322 +
  // 3 = 3,325 requests.
  EXPECT_EQ(codes().size(), kUploadRequests + 3);  // 0xF8, 0xEB, 0xE8
  EXPECT_TRUE(device.receiver.configured);
  EXPECT_EQ(device.receiver.fifo, sim::FifoState::Initialised);
  EXPECT_EQ(out.take(), "");  // the loader prints nothing

  ASSERT_EQ(
      fn<int (*)(libusb_device_handle *, int32_t)>(VARNEL_CTRL_LIB, "OpenHW")(handle, 1536000), 1);
  // Each take() returns only the text printed since the previous one, so every check sees the
  // output of one step.
  const std::string opened = out.take();
  EXPECT_NE(opened.find("\nVarnel hardware version is: 1.5"), std::string::npos) << opened;
  EXPECT_NE(opened.find("\nDEBUG: Selected 1536000Hz Ref Level dB."), std::string::npos) << opened;
  EXPECT_EQ(object<std::uint8_t>("hwConfigurationCode"), 0x80);
  // SetHWLO adds this to the nominal clock: 61,440,000 - 1,500 = 61,438,500 Hz.
  EXPECT_EQ(object<std::int32_t>("freqSamplingXiloffset"), -1500);
  EXPECT_EQ(device.receiver.adc[0x3F], 0xAA);  // the ADC table went through
  EXPECT_EQ(device.receiver.elements.at(kElementLowPass30M), 0);
  EXPECT_EQ(device.receiver.elements.at(kElementAtten20dB), 0);

  int32_t frequency = 7050000;
  ASSERT_EQ(fn<int (*)(libusb_device_handle *, int32_t *)>(VARNEL_CTRL_LIB, "SetHWLO")(handle,
                                                                                       &frequency),
            1);
  EXPECT_EQ(out.take(), "\nVarnel local oscillator set at: 7050000");
  // twMS is the high half and twLS the low one; at this clock 0x1D60 and 0x2F00 make 0x1D602F00.
  const std::uint32_t sent = static_cast<std::uint32_t>(object<std::uint16_t>("twMS")) << 16 |
                             object<std::uint16_t>("twLS");
  EXPECT_EQ(device.receiver.nco_word, sent);
  EXPECT_NE(sent, 0u);

  // The flag works inverted: 0 switches the filter in, which moves its element from 0 to 1 and
  // sets bit 0 of the configuration code.
  int32_t flag = 0;
  fn<void (*)(libusb_device_handle *, int32_t *)>(VARNEL_CTRL_LIB, "set_en_ext_io_LP30")(handle,
                                                                                         &flag);
  EXPECT_EQ(out.take(), "\nVarnel ExtIO LP 30MHz filter is active.");
  EXPECT_EQ(device.receiver.elements.at(kElementLowPass30M), 1);
  EXPECT_EQ(object<std::uint8_t>("hwConfigurationCode"), 0x81);
  const double ref = object<double>("refOffsetLevel_dB");
  // The decibel sum becomes an amplitude factor through 10^(x/20); with a ref of 0 it would be
  // 10^(-0.75/20), about 0.917.
  EXPECT_NEAR(object<double>("offsetLevel"), std::pow(10.0, (-1.25 + ref + 0.5) / 20.0), 1e-12);
}

// Each way the loader can end, as the receiver drives it.
struct Ending {
  const char *name;
  // A plain function pointer, so the table's lambdas cannot capture anything. It runs before the
  // loader's first request.
  void (*arrange)(sim::Device &);
  int result;
  std::vector<std::uint8_t> last;  // the final request codes
  std::size_t requests;
};
void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }

class LoaderEnding : public EndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(LoaderEnding, EndsAsTheReceiverSays) {
  const Ending &e = GetParam();
  e.arrange(device);
  Stdout out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hw_init(), e.result);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seen = codes();
  EXPECT_EQ(seen.size(), e.requests);
  ASSERT_GE(seen.size(), e.last.size());
  EXPECT_EQ(std::vector<std::uint8_t>(seen.end() - e.last.size(), seen.end()), e.last);
  EXPECT_EQ(out.take(), "");
  // A second after a nonzero status, and another between the FIFO restart's
  // two requests; none after a status of 0.
  std::vector<sim::Pause> expected;
  if (e.result != 0) expected.push_back({0, kUploadRequests, 1000000});
  if (e.result != 0 && e.last.back() == kReqFifoInit)
    expected.push_back({0, kUploadRequests + 2, 1000000});
  EXPECT_EQ(pauses(), expected);
  if (e.result == 0) {
    // A status of 0 ends the call before any pause: the time is the upload's.
    std::fprintf(stderr, "upload through the virtual receiver: %.2f s\n", seconds);
    RecordProperty("upload_seconds", std::to_string(seconds));
  }
}

// Positions count from 1 and 0xE3 is the first, so the first chunk is request 2. A dropped chunk
// or an unplugged receiver does not stop the loader: it sends the rest and asks for the status,
// which is why the failed endings also total 3,322.
INSTANTIATE_TEST_SUITE_P(
    Endings, LoaderEnding,
    ::testing::Values(
        // Byte 4 of the first chunk is the first byte of the synchronisation word.
        Ending{"corrupted_chunk",
               [](sim::Device &d) { d.at(2, sim::Reply::corrupt(4)); },
               0,
               {kReqConfigData, kReqConfigStatus},
               kUploadRequests},
        Ending{"dropped_chunk",
               [](sim::Device &d) { d.at(1000, sim::Reply::empty()); },
               0,
               {kReqConfigStatus},
               kUploadRequests},
        Ending{"unplugged_mid_upload",
               [](sim::Device &d) { d.gone_from(1000); },
               0,
               {kReqConfigStatus},
               kUploadRequests},
        Ending{"configured_without_restart",
               [](sim::Device &d) { d.receiver.fifo_restart_wanted = false; },
               1,
               {kReqConfigStatus, kReqFifoRestartQuery},
               kUploadRequests + 1},
        Ending{"configured_with_restart",
               [](sim::Device &) {},
               1,
               {kReqFifoRestartQuery, kReqFifoStop, kReqFifoInit},
               kUploadRequests + 3},
        Ending{"status_0x80_passed_on",
               [](sim::Device &d) {
                 // Any non-zero status counts as configured, so the restart query still follows.
                 d.receiver.status_when_configured = 0x80;
                 d.receiver.fifo_restart_wanted = false;
               },
               0x80,
               {kReqConfigStatus, kReqFifoRestartQuery},
               kUploadRequests + 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The control library's messages and results for receiver faults that only
// real libusb produces from urb states (stall, gone, no byte).
TEST_F(EndToEnd, TransferFailuresPrintTheTransportMessage) {
  // OpenHW is not called here, and with a corrected clock of 0 SetHWLO would send nothing and
  // never meet the scripted replies.
  object<std::uint32_t>("freqSamplingXil") = 61440000;
  auto set_lo = fn<int (*)(libusb_device_handle *, int32_t *)>(VARNEL_CTRL_LIB, "SetHWLO");
  int32_t frequency = 7050000;
  Stdout out;
  device.on(kReqTune, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  EXPECT_EQ(set_lo(handle, &frequency), 0);
  EXPECT_EQ(out.take(), "USB control transfer failed towards the Varnel: \nVarnel tuning error!");

  // A reply without bytes is a completed transfer for libusb, so the transport stays silent and
  // only SetHWLO prints.
  device.on(kReqTune, sim::Reply::empty());
  EXPECT_EQ(set_lo(handle, &frequency), 0);
  EXPECT_EQ(out.take(), "\nVarnel tuning error!");

  // One past the trace size is the next request, so StartFIFO is the first to find the receiver
  // gone.
  device.gone_from(device.trace().size() + 1);
  EXPECT_EQ(fn<int (*)(libusb_device_handle *)>(VARNEL_CTRL_LIB, "StartFIFO")(handle), 0);
  EXPECT_EQ(out.take(), "USB control transfer failed towards the Varnel: ");
}

TEST_F(EndToEnd, WrongAcknowledgementAndShortReplies) {
  auto write = fn<int (*)(libusb_device_handle *, uint16_t, uint16_t)>(VARNEL_CTRL_LIB,
                                                                       "WriteRegADS4142_45");
  EXPECT_EQ(write(handle, 0x25, 0x12), 1);
  EXPECT_EQ(device.receiver.adc[0x25], 0x12);
  // The transfer itself succeeds here; the value of the reply byte alone turns the result into 0.
  device.on(kReqAdcWrite, sim::Reply::with({0x00}));
  EXPECT_EQ(write(handle, 0x25, 0x13), 0);

  auto hw = fn<float (*)(libusb_device_handle *)>(VARNEL_CTRL_LIB, "VRNhwVersion");
  EXPECT_EQ(hw(handle), 1.5f);
  // The version is read as two bytes; with one missing the result is 0 and not a version made from
  // half the data.
  device.on(kReqEepromRead, sim::Reply::cut(1));
  EXPECT_EQ(hw(handle), 0.0f);
}

// The tool's capture, read back by tshark: the setup bytes of the catalogue's
// worked frames appear exactly so on the wire.
TEST(Capture, TsharkReadsTheWorkedFrames) {
  ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0)
      << "tshark missing: bash scripts/deps.sh";
  char dir[] = "/tmp/varnel-capture.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string eeprom = std::string(dir) + "/nominal.eeprom",
                    pcap = std::string(dir) + "/run.pcap";
  sim::Calibration nominal;
  nominal.clock_offset_Hz = 0;  // the corrected clock is the nominal 61,440,000 Hz
  const sim::Eeprom bytes = sim::make_eeprom(nominal);
  std::ofstream(eeprom, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());

  const std::string run = std::string(VARNEL_TOOL) + " --sim --eeprom " + eeprom + " --pcap " +
                          pcap + " init open tune 7050000 >/dev/null 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  const std::string read =
      std::string(VARNEL_TSHARK) + " -r " + pcap +
      " -Y \"usb.urb_type == 'S'\" -T fields -e usb.bmRequestType -e usb.setup.bRequest"
      " -e usb.setup.wValue -e usb.setup.wIndex -e usb.setup.wLength -e usb.data_fragment "
      "2>/dev/null";
  std::FILE *p = popen(read.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::map<std::string, int> frames;
  std::string first_chunk;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    unsigned long f[5] = {};
    char *at = line;
    for (auto &v : f) v = std::strtoul(at, &at, 0);
    char setup[64];
    std::snprintf(setup, sizeof setup, "%02lX %02lX %02lX %02lX %02lX %02lX %02lX %02lX", f[0],
                  f[1], f[2] & 0xFF, f[2] >> 8, f[3] & 0xFF, f[3] >> 8, f[4] & 0xFF, f[4] >> 8);
    if (++frames[setup] == 1 && f[1] == kReqConfigData && first_chunk.empty())
      first_chunk = std::string(at + 1, 16);
  }
  pclose(p);
  std::system((std::string("rm -rf ") + dir).c_str());
  EXPECT_EQ(frames["C0 F2 00 00 60 1D 01 00"], 1);
  EXPECT_EQ(frames["C0 A2 4C 40 00 00 02 00"], 1);  // OpenHW's hardware version read
  EXPECT_EQ(frames["40 E4 40 00 00 00 40 00"], 3318);
  EXPECT_EQ(frames["40 E4 28 00 00 00 28 00"], 1);
  EXPECT_EQ(frames["40 E4 01 00 00 00 01 00"], 1);
  EXPECT_EQ(first_chunk, "ffffffff5599aa66");
}

}  // namespace
}  // namespace varnel::test
