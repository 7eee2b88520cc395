// SPDX-License-Identifier: MIT
// The Wireshark dissector on captures of the virtual receiver: every request
// by name with the fields the libraries sent and the replies they got, each
// fault of the receiver shown as such, and no other device taken for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adc_table.hpp"
#include "dissection.hpp"
#include "nco.hpp"
#include "pcap.hpp"
#include "requests.hpp"
#include "sampling_clock.hpp"
#include "tool_test.hpp"

namespace varnel::test {
namespace {

using Row = std::map<std::string, std::string>;

// Base 0 takes the number as tshark prints it, "0x1d60" as well as "7520". An empty cell gives 0.
unsigned long number(const std::string &text) { return std::strtoul(text.c_str(), nullptr, 0); }

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// tshark's own complaints: anything on standard error but its note about
// running as root, and the marks of a dissector that failed in a frame.
std::string complaints(const Dissection &d) {
  // Collects the complaints as text instead of a yes or no, so a test that compares the result
  // with "" prints what went wrong.
  std::string out;
  std::istringstream lines(d.errors);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && !has(line, "Running as user")) out += line + "\n";
  // These marks are sought in the -V text because tshark writes them into the tree of the frame
  // concerned and can still exit with 0.
  for (const char *mark : {"Lua Error", "Malformed Packet", "Dissector bug", "[Unreassembled"})
    if (has(d.verbose, mark)) out += std::string("-V shows \"") + mark + "\"\n";
  return out;
}

// The quotes belong to the value: tshark prints this character field as 'S', quotes included.
bool submitted(const Row &row) { return row.at("usb.urb_type") == "'S'"; }

// The tool run as a user runs it against this test's virtual receiver, which
// captures too: both captures are checked.
class Capture : public ToolInFolderTest {
 protected:
  // The base class goes first, because tool_capture() builds its path from the inherited dir.
  void SetUp() override {
    ToolInFolderTest::SetUp();
    options = {"--pcap", tool_capture()};
  }
  std::string tool_capture() const { return dir + "/tool.pcap"; }
  std::vector<std::string> captures() const { return {tool_capture(), receiver_capture}; }
};

// A calibration unlike the model's default, so a value taken from anywhere
// else than the reply shows.
sim::Calibration unit_calibration() {
  sim::Calibration c;
  c.hw_whole = 2;
  c.hw_tenths = 3;
  // The three levels are sums of powers of two (1.75 = 1 + 1/2 + 1/4), so a float holds them
  // exactly. That lets the tests compare with == and expect short texts such as "-0.375 dB".
  c.global_level_dB = 1.75f;
  c.lowpass_level_dB = -0.375f;
  c.atten_level_dB = 19.625f;
  c.clock_offset_Hz = 2345;
  return c;
}

// Each submission against the transfer the receiver saw, and its completion
// against the reply the host got. Returns the codes checked.
std::set<int> check_against_trace(const Dissection &d, const std::vector<sim::Frame> &trace,
                                  const sim::Calibration &cal, std::vector<AdcEntry> *adc_writes) {
  // Walks the rows and the trace side by side. A submission takes the next transfer of the trace,
  // and the row right after it is taken as its reply, which holds because control transfers follow
  // one another here. The caller gets the request codes met and, through adc_writes, the register
  // writes in the order of the capture; adc_writes must not be null.
  std::set<int> codes;
  std::size_t next = 0;
  // The upload's state between requests: bytes and chunks seen since the last configuration begin,
  // from which the expected number and offset of the next chunk follow.
  std::uint32_t uploaded = 0, chunks = 0;
  std::string clock_offset_frame;  // the reply that brought the EEPROM's clock offset
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    const Row &row = d.rows[i];
    EXPECT_EQ(row.at("_ws.col.Protocol"), "VARNEL") << "frame " << row.at("frame.number");
    EXPECT_FALSE(has(row.at("_ws.col.Info"), "Unknown")) << row.at("_ws.col.Info");
    // A completion has no turn of its own past this point; it was checked as `reply` together with
    // its submission.
    if (!submitted(row)) continue;
    if (next >= trace.size() || i + 1 >= d.rows.size()) {
      // ASSERT_* can't be used in a function that returns a value, so the failure is recorded and
      // the loop left by hand before an index runs past either list.
      ADD_FAILURE() << "more submissions than transfers";
      break;
    }
    const sim::Frame &t = trace[next++];
    const Row &reply = d.rows[i + 1];
    const std::string where = "frame " + row.at("frame.number") + ": " + row.at("_ws.col.Info");
    EXPECT_EQ(number(row.at("varnel.request")), t.setup.bRequest) << where;
    // A trace of a healthy receiver must give replies without an expert message; the fault tests
    // below look for the opposite.
    EXPECT_TRUE(reply.at("_ws.expert.message").empty()) << reply.at("_ws.expert.message");
    codes.insert(t.setup.bRequest);
    switch (t.setup.bRequest) {
      case kReqEepromRead: {
        EXPECT_EQ(number(row.at("varnel.eeprom.address")), t.setup.wValue) << where;
        EXPECT_EQ(number(row.at("varnel.eeprom.length")), t.setup.wLength) << where;
        // The reply's frame number is kept, not the request's, because the reply holds the value.
        // The tune case expects the dissector to name this very frame.
        if (t.setup.wValue == kEepromClockOffset) clock_offset_frame = reply.at("frame.number");
        // The version is two whole numbers rather than a float, so it is compared as text, "2.3"
        // for whole 2 and tenths 3, and leaves before the table of levels.
        if (t.setup.wValue == kEepromHwVersion) {
          EXPECT_EQ(reply.at("varnel.eeprom.hw_version"),
                    std::to_string(cal.hw_whole) + "." + std::to_string(cal.hw_tenths));
          break;
        }
        // Each value as single precision holds it (the offset is exact there too).
        const struct {
          std::uint16_t address;
          const char *field;
          float value;
        } values[] = {
            {kEepromClockOffset, "varnel.eeprom.clock_offset",
             static_cast<float>(cal.clock_offset_Hz)},
            {kEepromGlobalLevel, "varnel.eeprom.global_level", cal.global_level_dB},
            {kEepromLowPassLevel, "varnel.eeprom.lowpass_level", cal.lowpass_level_dB},
            {kEepromAttenLevel, "varnel.eeprom.atten_level", cal.atten_level_dB},
        };
        // Stays false when the address is not in the table, so a read the libraries add later
        // fails here instead of passing unchecked.
        bool known = false;
        for (const auto &v : values)
          if (v.address == t.setup.wValue) {
            known = true;
            // The printed decimal is read back as a float, so both sides went through single
            // precision and can be compared exactly.
            EXPECT_EQ(std::strtof(reply.at(v.field).c_str(), nullptr), v.value) << where;
          }
        EXPECT_TRUE(known) << "EEPROM read the test does not know: " << where;
        break;
      }
      case kReqTune: {
        // The word travels in two halves, the high one in wIndex: wIndex 0x1D60 and wValue 0x2F00
        // give 0x1D602F00. The cast comes before the shift so that it is done in 32 bits,
        // unsigned.
        const std::uint32_t word = std::uint32_t{t.setup.wIndex} << 16 | t.setup.wValue;
        EXPECT_EQ(number(row.at("varnel.tune.word")), word) << where;
        EXPECT_EQ(number(row.at("varnel.tune.low")), t.setup.wValue) << where;
        EXPECT_EQ(number(row.at("varnel.tune.high")), t.setup.wIndex) << where;
        // At the clock the EEPROM's offset corrects, read before in the capture.
        EXPECT_FALSE(clock_offset_frame.empty()) << "tune before the clock offset: " << where;
        // With the offset of unit_calibration() this is 61440000 + 2345 = 61442345 Hz.
        const std::uint32_t clock = kNominalSamplingClock + cal.clock_offset_Hz;
        EXPECT_EQ(number(row.at("varnel.tune.clock")), clock) << where;
        EXPECT_EQ(row.at("varnel.tune.clock_offset_in"), clock_offset_frame) << where;
        // nco_hundredths_hz() counts in hundredths of a hertz, hence the division by 100. The
        // tolerance of 1e-6 is far below one hundredth, so it allows for the rounding of doubles
        // and not for another last digit.
        EXPECT_NEAR(std::strtod(row.at("varnel.tune.frequency").c_str(), nullptr),
                    nco_hundredths_hz(word, clock) / 100.0, 1e-6)
            << where;
        break;
      }
      case kReqAdcWrite:
        EXPECT_EQ(number(row.at("varnel.adc.register")), t.setup.wIndex) << where;
        EXPECT_EQ(number(row.at("varnel.adc.value")), t.setup.wValue) << where;
        EXPECT_EQ(reply.at("varnel.adc.acknowledged"), "1") << where;
        // Taken from the dissected row and not from the trace, so the caller's comparison with the
        // ADC table tests what the dissector showed.
        adc_writes->push_back({static_cast<std::uint8_t>(number(row.at("varnel.adc.register"))),
                               static_cast<std::uint8_t>(number(row.at("varnel.adc.value")))});
        break;
      case kReqAdcRead:
        EXPECT_EQ(number(row.at("varnel.adc.register")), t.setup.wIndex) << where;
        EXPECT_EQ(t.data.size(), 1u);
        // EXPECT_EQ goes on after a failure, so this keeps data[0] from being read out of an empty
        // reply. The status, FIFO and firmware cases below do the same.
        if (t.data.size() < 1) break;
        EXPECT_EQ(number(reply.at("varnel.adc.value")), t.data[0]) << where;
        break;
      case kReqFrontEnd:
        EXPECT_EQ(number(row.at("varnel.frontend.element")), t.setup.wIndex) << where;
        EXPECT_EQ(number(row.at("varnel.frontend.state")), t.setup.wValue) << where;
        break;
      case kReqFilterCode:
        EXPECT_EQ(number(row.at("varnel.filter.code")), t.setup.wValue) << where;
        break;
      case kReqConfigBegin:
        // A new upload starts again at chunk 1 and offset 0.
        uploaded = chunks = 0;
        break;
      case kReqConfigData:
        // Once the whole image has been counted, the next data request carries the closing byte.
        // It is no chunk, so neither count moves.
        if (uploaded == kImageSize) {
          EXPECT_EQ(number(row.at("varnel.config.closing_byte")), kImageClosingByte) << where;
          EXPECT_EQ(t.data, std::vector<std::uint8_t>{kImageClosingByte});
        } else {
          // Chunks count from 1, offsets from 0, and `uploaded` grows only after the comparison:
          // chunk 1 is at offset 0, chunk 2 at offset 64.
          EXPECT_EQ(number(row.at("varnel.config.chunk")), ++chunks) << where;
          // Rounds up, so that a short last chunk counts: 212392 image bytes in chunks of 64 make
          // 3318 full ones and one of 40, 3319 together.
          EXPECT_EQ(number(row.at("varnel.config.chunks")),
                    (kImageSize + kImageChunk - 1) / kImageChunk);
          EXPECT_EQ(number(row.at("varnel.config.offset")), uploaded) << where;
          EXPECT_EQ(number(row.at("varnel.config.length")), t.setup.wLength) << where;
          uploaded += t.setup.wLength;
        }
        break;
      case kReqConfigStatus:
        EXPECT_EQ(t.data.size(), 1u);
        if (t.data.size() < 1) break;
        EXPECT_EQ(number(reply.at("varnel.config.status")), t.data[0]) << where;
        break;
      case kReqFifoRestartQuery:
        EXPECT_EQ(t.data.size(), 1u);
        if (t.data.size() < 1) break;
        // Bit 0 alone is the answer; the other bits of the byte have no say.
        EXPECT_EQ(reply.at("varnel.fifo.restart"), (t.data[0] & 1) ? "1" : "0") << where;
        break;
      case kReqFirmwareVersion: {
        EXPECT_EQ(t.data.size(), 2u);
        if (t.data.size() < 2) break;
        char version[16];
        // The second byte is padded to two digits: bytes 1 and 5 read "1.05", not "1.5".
        std::snprintf(version, sizeof version, "%u.%02u", t.data[0], t.data[1]);
        EXPECT_EQ(reply.at("varnel.firmware.version"), version) << where;
        break;
      }
      // The three FIFO commands (initialise, start, stop) end up here: they have no field beyond
      // varnel.request, which was checked above.
      default:
        break;
    }
  }
  // The other half of the bounds check above: a transfer of the trace without a submission in the
  // capture fails here.
  EXPECT_EQ(next, trace.size());
  return codes;
}

TEST_F(Capture, SessionDecodesEveryRequestWithTheLibrariesFields) {
  const sim::Calibration cal = unit_calibration();
  // Set before the tool runs, since the libraries read the calibration while the session opens.
  device.receiver.eeprom = sim::make_eeprom(cal);
  const ToolRun r = varnel({"session"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<sim::Frame> trace = this->trace();

  for (const std::string &pcap : captures()) {
    SCOPED_TRACE(pcap);
    const Dissection d = dissect(pcap);
    ASSERT_EQ(d.status, 0) << d.errors;
    EXPECT_EQ(complaints(d), "");
    ASSERT_EQ(d.rows.size(), 2 * trace.size());
    std::vector<AdcEntry> adc;
    const std::set<int> codes = check_against_trace(d, trace, cal, &adc);
    // A session sends all but the ADC read and the FIFO start.
    EXPECT_EQ(codes.size(), 12u);
    // ASSERT, because the loop below indexes both lists by the size of one.
    ASSERT_EQ(adc.size(), std::size(kExpectedAdcTable));
    for (std::size_t i = 0; i < adc.size(); ++i) {
      EXPECT_EQ(adc[i].address, kExpectedAdcTable[i].address) << i;
      EXPECT_EQ(adc[i].value, kExpectedAdcTable[i].value) << i;
    }
    // The word the tool reports is the one on the wire.
    for (const Row &row : d.rows)
      if (number(row.at("varnel.request")) == kReqTune && submitted(row)) {
        // Eight digits with leading zeros, as the tool prints the word. The output is searched for
        // this text, so digits or letter case that differ count as a mismatch.
        char word[32];
        std::snprintf(word, sizeof word, "NCO word 0x%08lX", number(row.at("varnel.tune.word")));
        EXPECT_TRUE(has(r.out, word)) << word << "\n" << r.out;
      }
  }
}

// The one-line summary names each request with its value, as README shows it.
TEST_F(Capture, SummaryLinesNameRequestAndValue) {
  device.receiver.eeprom = sim::make_eeprom(unit_calibration());
  // The commands after "session" send what a session leaves out, an ADC read and a FIFO start, so
  // that their lines appear too. Register 0x25 is written with 0x12 before it is read, which gives
  // the read a known answer.
  const ToolRun r =
      varnel({"session", "adc",  "write", "0",     "1",    "adc",  "write", "0x25", "0x12",   "adc",
              "read",    "0x25", "fifo",  "start", "fifo", "stop", "fifo",  "init", "filter", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string &pcap : captures()) {
    SCOPED_TRACE(pcap);
    const Dissection d = dissect(pcap);
    EXPECT_EQ(complaints(d), "");
    std::string info;
    for (const Row &row : d.rows) info += row.at("_ws.col.Info") + "\n";
    // The newline in each text pins the end of the summary: "Configuration begin\n" is not
    // satisfied by "Configuration begin reply: 0x00\n".
    for (const char *line : {
             "Configuration begin\n",
             "Configuration begin reply: 0x00\n",
             "NCO tune reply: 0x00\n",
             "Configuration data chunk 1 of 3319 (offset 0, 64 bytes)\n",
             "Configuration data chunk 3319 of 3319 (offset 212352, 40 bytes)\n",
             "Configuration data closing byte 0xFF\n",
             "Configuration status reply: status 1: configured\n",
             "FIFO restart query reply: restart (bit 0 set)\n",
             "EEPROM read 0x404C 2 bytes (hardware version)\n",
             "EEPROM read reply: 0x404C: hardware version 2.3\n",
             "EEPROM read reply: 0x4024: clock offset 2345 Hz\n",
             "EEPROM read reply: 0x4028: global level 1.75 dB\n",
             "EEPROM read reply: 0x402C: low-pass level -0.375 dB\n",
             "EEPROM read reply: 0x4030: attenuator level 19.625 dB\n",
             "Firmware version reply: 1.05\n",
             "ADC register write 0x3F := 0xAA\n",
             "ADC register write reply: 0x3F acknowledged\n",
             "ADC register read 0x25\n",
             "ADC register read reply: 0x25 = 0x12\n",
             "Front end 30 MHz low-pass in\n",
             "Front end 20 dB attenuator out\n",
             "Filter code 3\n",
             "FIFO start\n",
             "FIFO stop\n",
             "FIFO initialise\n",
         })
      EXPECT_TRUE(has(info, line)) << line;
    // The frequency the tool reports, at the clock the EEPROM's offset
    // corrects, named with the frame the offset came from.
    const std::size_t at = r.out.find("actual frequency ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // 17 is the length of "actual frequency ", so the number starts there and runs up to the next
    // blank. It stays text, which makes the comparison below one of digits as printed.
    const std::string hz = r.out.substr(at + 17, r.out.find(' ', at + 17) - at - 17);
    std::string offset_frame;
    for (const Row &row : d.rows)
      if (row.at("_ws.col.Info") == "EEPROM read reply: 0x4024: clock offset 2345 Hz")
        offset_frame = row.at("frame.number");
    // Finds the first tune in the capture. Its line is cut out without the newline so that
    // ends_with() can pin the closing bracket.
    const std::size_t tune = info.find("NCO tune word 0x");
    ASSERT_NE(tune, std::string::npos);
    const std::string line = info.substr(tune, info.find('\n', tune) - tune);
    // The word at the start of the line is left open, and the rest must match to the end: the
    // tool's frequency, the corrected clock, the offset and the frame that brought it.
    EXPECT_TRUE(line.ends_with(", " + hz +
                               " Hz at 61442345 Hz (clock offset 2345 Hz, read in frame " +
                               offset_frame + ")"))
        << line << "\n"
        << r.out;
  }
}

// An erased EEPROM (every byte 0xFF) holds no version: its bytes are shown
// as they are, not as a version "-1.-1".
TEST_F(Capture, ErasedEepromShowsTheVersionBytesAsTheyAre) {
  device.receiver.eeprom.fill(0xFF);
  // The tool's exit status is left aside: what counts is how the capture of this EEPROM is shown,
  // not how the tool takes it.
  varnel({"open"});
  const Dissection d = dissect(tool_capture());
  EXPECT_EQ(complaints(d), "");
  std::string info;
  for (const Row &row : d.rows) info += row.at("_ws.col.Info") + "\n";
  // Bytes of 0xFF read as signed numbers are -1. The four bytes of the clock offset give -1 in the
  // same way, but that is a valid offset and keeps its usual form.
  EXPECT_TRUE(has(info, "EEPROM read reply: 0x404C: hardware version whole -1, tenths -1\n"))
      << info;
  EXPECT_TRUE(has(info, "EEPROM read reply: 0x4024: clock offset -1 Hz\n")) << info;
}

// A capture that kept only the first bytes of each packet (a snap length, as
// usbmon -s or editcap -s set) lost data, not replies: no reply is short.
TEST_F(Capture, CaptureCutBySnapLengthShowsNoShortReply) {
  ASSERT_EQ(varnel({"open"}).status, 0);
  const std::string cut = dir + "/cut.pcap";
  // 64 bytes is the size of a packet header of link type 220, the kind Recording::record() builds.
  // Such a packet keeps its header, with the true lengths, and loses its data, which is how a cut
  // packet can be told from a short reply.
  ASSERT_EQ(std::system(("editcap -s 64 " + tool_capture() + " " + cut).c_str()), 0);
  const Dissection d = dissect(cut);
  ASSERT_EQ(d.status, 0) << d.errors;
  EXPECT_EQ(complaints(d), "");
  // Cutting shortens packets but drops none, so there are still two frames for each transfer.
  ASSERT_EQ(d.rows.size(), 2 * trace().size());
  for (const Row &row : d.rows) {
    EXPECT_EQ(row.at("_ws.col.Protocol"), "VARNEL");
    EXPECT_FALSE(has(row.at("_ws.expert.message"), "Short reply")) << row.at("_ws.col.Info");
  }
}

// ---------------------------------------------------------------- faults

struct Fault {
  const char *name;
  // A plain function pointer: the lambdas in kFaults capture nothing and so convert to it.
  void (*inject)(sim::Device &);
  std::vector<std::string> args;
  // For "init" the status query is request 3322: one configuration begin, 3319 chunks, the closing
  // byte, then the query. A change to the image or chunk size moves it.
  std::size_t at;      // the request that shows the fault, 1-based
  bool on_submission;  // shown on the request itself (no reply came), else on its reply
  const char *info;    // part of that frame's summary line
  const char *expert;  // that frame's expert message
};
// GoogleTest finds this by the type of its argument and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Fault &f, std::ostream *os) { *os << f.name; }

// Capture is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second ::testing::Test base.
class ReceiverFault : public Capture, public ::testing::WithParamInterface<Fault> {};

TEST_P(ReceiverFault, ShowsAsSuch) {
  const Fault &fault = GetParam();
  // The fault has to be in place before the tool starts, as it may strike the very first request.
  fault.inject(device);
  varnel(fault.args);  // fails, as the receiver does

  for (const std::string &pcap : captures()) {
    SCOPED_TRACE(pcap);
    const Dissection d = dissect(pcap);
    ASSERT_EQ(d.status, 0) << d.errors;
    EXPECT_EQ(complaints(d), "");
    std::size_t requests = 0;
    // Points into d.rows, which is not changed after this. It stays null when the request or its
    // reply is not in the capture, and the ASSERT below stops the test before it is used.
    const Row *shown = nullptr;
    for (std::size_t i = 0; i < d.rows.size() && !shown; ++i) {
      EXPECT_EQ(d.rows[i].at("_ws.col.Protocol"), "VARNEL");
      // The count moves on submissions only, because && skips the increment for a completion. With
      // at = 2 the second submission is found, and the frame after it is the reply, unless the
      // fault shows on the submission itself.
      if (submitted(d.rows[i]) && ++requests == fault.at)
        shown = fault.on_submission ? &d.rows[i] : i + 1 < d.rows.size() ? &d.rows[i + 1] : nullptr;
    }
    ASSERT_NE(shown, nullptr) << "no frame for request " << fault.at;
    EXPECT_TRUE(has(shown->at("_ws.col.Info"), fault.info)) << shown->at("_ws.col.Info");
    EXPECT_TRUE(has(shown->at("_ws.expert.message"), fault.expert))
        << shown->at("_ws.expert.message");
    // The frames before it are clean.
    for (const Row &row : d.rows) {
      // Compares addresses, so the loop ends at the faulty frame itself and not at one with equal
      // fields. When the fault shows on a reply, the request before it must still be free of
      // messages.
      if (&row == shown) break;
      EXPECT_EQ(row.at("_ws.expert.message"), "") << row.at("_ws.col.Info");
    }
  }
}

// OpenHW's requests: 1 hardware version read, 2 firmware version, 3 on ADC writes.
const Fault kFaults[] = {
    {"stall",
     [](sim::Device &d) { d.at(2, sim::Reply::fail()); },
     {"open"},
     2,
     false,
     "Firmware version reply: stalled",
     "The receiver stalled the request"},
    {"short_reply",
     [](sim::Device &d) { d.at(2, sim::Reply::cut(1)); },
     {"open"},
     2,
     false,
     "[short reply: 1 of 2 bytes]",
     "Short reply: 1 of 2 bytes"},
    {"empty_reply",
     [](sim::Device &d) { d.at(1, sim::Reply::empty()); },
     {"open"},
     1,
     false,
     "[short reply: 0 of 2 bytes]",
     "Short reply: 0 of 2 bytes"},
    {"unplug",
     [](sim::Device &d) { d.gone_from(4); },
     {"open"},
     4,
     false,
     "ADC register write reply: receiver gone (unplugged)",
     "The receiver is gone (unplugged)"},
    {"hang",
     [](sim::Device &d) { d.at(3, sim::Reply::hang()); },
     {"--timeout", "0.5", "open"},
     3,
     true,
     "ADC register write 0x00 := 0x00 [no reply]",
     "No reply in the capture"},
    {"urb_error",
     [](sim::Device &d) { d.at(2, sim::Reply::fail(LIBUSB_ERROR_IO)); },
     {"open"},
     2,
     false,
     "Firmware version reply: failed, URB status -71",
     "The request failed"},
    {"wrong_ack",
     [](sim::Device &d) { d.on(kReqAdcWrite, sim::Reply::with({0x00})); },
     {"open"},
     3,
     false,
     "ADC register write reply: 0x00 not acknowledged (0x00)",
     "ADC write not acknowledged"},
    // varnel-sim --corrupt 3: the acknowledgement 0xEA inverted, neither it nor 0.
    {"corrupt_ack",
     [](sim::Device &d) { d.at(3, sim::Reply::corrupt(0)); },
     {"open"},
     3,
     false,
     "ADC register write reply: 0x00 not acknowledged (0x15)",
     "ADC write not acknowledged"},
    {"configuration_failed",
     [](sim::Device &d) { d.on(kReqConfigStatus, sim::Reply::with({0})); },
     {"init"},
     3322,
     false,
     "Configuration status reply: status 0: failed",
     "Configuration failed (status 0)"},
};

// GoogleTest builds the test's name from this text, so each name in the table must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wire, ReceiverFault, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- whose traffic

// One control transfer of a written capture.
struct Transfer {
  // `type` and `code` are bmRequestType and bRequest of the setup packet; bit 7 of `type` gives
  // the direction.
  std::uint8_t type, code;
  std::uint16_t value, index, length;
  std::vector<std::uint8_t> data;  // OUT: sent; IN: the reply
  int result;                      // bytes moved, or a libusb error
};

std::vector<std::uint8_t> device_descriptor(std::uint16_t vid, std::uint16_t pid) {
  // The two ids go low byte first, as USB sends them: 0x04B4 becomes 0xB4, 0x04.
  return {18,
          1,
          0x00,
          0x02,
          0xFF,
          0xFF,
          0xFF,
          64,
          static_cast<std::uint8_t>(vid),
          static_cast<std::uint8_t>(vid >> 8),
          static_cast<std::uint8_t>(pid),
          static_cast<std::uint8_t>(pid >> 8),
          0x00,
          0x01,
          1,
          2,
          3,
          1};
}

Transfer get_descriptor(std::uint16_t vid, std::uint16_t pid) {
  // The standard request for the device descriptor, answered in full with 18 bytes. The usbmon
  // records hold a bus and an address but no ids, so this reply is where the dissector can learn
  // which device it sees.
  return {0x80, 6, 0x0100, 0, 18, device_descriptor(vid, pid), 18};
}

// The receiver's host at work: versions, an ADC write, a tune, a switch.
std::vector<Transfer> receiver_requests() {
  // Five requests, so ten frames: the 10 in the tables below comes from here. The tune's halves,
  // wIndex 0x1D60 and wValue 0x2F00, make the word 0x1D602F00 that the cases look for.
  return {{kRequestTypeIn, kReqEepromRead, kEepromHwVersion, 0, 2, {1, 5}, 2},
          {kRequestTypeIn, kReqFirmwareVersion, 0, 0, 2, {1, 5}, 2},
          {kRequestTypeIn, kReqAdcWrite, 0x20, 0x3D, 1, {kAdcWriteAck}, 1},
          {kRequestTypeIn, kReqTune, 0x2F00, 0x1D60, 1, {0}, 1},
          {kRequestTypeIn, kReqFrontEnd, 1, kElementLowPass30M, 1, {0}, 1}};
}

// A vendor device of another kind: a firmware download and register reads
// of its own, with codes that partly coincide with the receiver's (0xA2,
// 0xF2) at places the receiver has none.
std::vector<Transfer> foreign_requests() {
  std::vector<Transfer> out;
  // Four downloads of 0x40 bytes at 0x00, 0x40, 0x80 and 0xC0. With the four requests after the
  // loop that makes eight foreign transfers.
  for (std::uint16_t at = 0; at < 0x100; at += 0x40)
    out.push_back({0x40, 0xA0, at, 0, 0x40, std::vector<std::uint8_t>(0x40, 0x5A), 0x40});
  // The code is the receiver's, but address 0 lies outside its EEPROM map, which begins at 0x4000.
  out.push_back({0xC0, 0xA2, 0x0000, 0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 8});
  out.push_back({0xC0, 0x01, 0x0010, 0, 4, {9, 9, 9, 9}, 4});
  // The tune's code, but sent OUT and without data, where the receiver's tune is an IN request
  // with a reply of one byte.
  out.push_back({0x40, 0xF2, 0x0001, 0, 0, {}, 0});
  out.push_back({0xC0, 0xB3, 0x0000, 0, 2, {0, 0}, 2});
  return out;
}

// Lets the tables below join lists in place. The left side must be a real vector, as a bare braced
// list can't be an operand, which is why the cases spell out std::vector<Transfer>{...}. It is
// taken by value, so the list passed in stays as it was.
std::vector<Transfer> operator+(std::vector<Transfer> a, const std::vector<Transfer> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Claim {
  const char *name;
  std::vector<Transfer> transfers;
  const char *options;  // tshark's, e.g. Decode As
  // Counts frames, two for each transfer, submission and completion alike.
  std::size_t claimed;  // frames shown as the receiver's
  const char *info;     // part of some claimed frame's summary ("" for none)
  const char *expert;   // some claimed frame's expert message ("" for none)
};
void PrintTo(const Claim &c, std::ostream *os) { *os << c.name; }

class WhoseTraffic : public ::testing::TestWithParam<Claim> {};

TEST_P(WhoseTraffic, OnlyTheReceiversIsClaimed) {
  const Claim &c = GetParam();
  const std::string dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  const std::string pcap = dir + "/written.pcap";
  {
    usb::UsbmonPcap writer;
    ASSERT_TRUE(writer.open(pcap, 1, 3));
    for (const Transfer &t : c.transfers) {
      std::vector<std::uint8_t> data = t.data;
      // The writer is handed a bare pointer, so the buffer is brought to the full requested length
      // first; bytes that were not given are zero.
      data.resize(t.length);
      writer.control({t.type, t.code, t.value, t.index, t.length}, data.data(), t.result);
    }
    writer.close();
    ASSERT_EQ(writer.write_error(), 0);
  }
  const Dissection d = dissect(pcap, c.options);
  // Removed before the checks on the result, since a failing ASSERT returns at once and would
  // leave the folder behind.
  remove_tree(dir);
  ASSERT_EQ(d.status, 0) << d.errors;
  EXPECT_EQ(complaints(d), "");
  ASSERT_EQ(d.rows.size(), 2 * c.transfers.size());
  std::size_t claimed = 0;
  // An empty text asks for nothing and counts as found from the start. The cases with no claimed
  // frame need this, as the loop never gets to look for a text there.
  bool info = *c.info == '\0', expert = *c.expert == '\0';
  for (const Row &row : d.rows) {
    if (row.at("_ws.col.Protocol") != "VARNEL") {
      // Looking at the protocol column alone would not do: a frame left to another protocol must
      // not carry the dissector's fields either.
      EXPECT_EQ(row.at("varnel.request"), "") << row.at("_ws.col.Info");
      continue;
    }
    ++claimed;
    info = info || has(row.at("_ws.col.Info"), c.info);
    expert = expert || has(row.at("_ws.expert.message"), c.expert);
  }
  EXPECT_EQ(claimed, c.claimed);
  EXPECT_TRUE(info) << c.info;
  EXPECT_TRUE(expert) << c.expert;
}

// The descriptor's own two frames are not claimed, so six transfers with the receiver's descriptor
// still give 10. One unknown request more makes 12, and twice five requests with an unknown one
// between them make 11 transfers or 22 frames. In the last case a foreign descriptor is overruled
// by Decode As: 0x10003 is bus 1 in the high half and device 3 in the low one, the numbers given
// to writer.open().
const Claim kClaims[] = {
    {"receiver_by_its_requests", receiver_requests(), "", 10,
     "NCO tune word 0x1D602F00, 7050172.12 Hz at the nominal 61440000 Hz (no clock offset in the "
     "capture)",
     ""},
    {"receiver_by_its_descriptor",
     std::vector<Transfer>{get_descriptor(sim::kPlaceholderVid, sim::kPlaceholderPid)} +
         receiver_requests(),
     "", 10, "Front end 30 MHz low-pass in", ""},
    {"unknown_request_of_the_receiver",
     std::vector<Transfer>{get_descriptor(sim::kPlaceholderVid, sim::kPlaceholderPid),
                           {0xC0, 0x42, 7, 0, 1, {0}, 1}} +
         receiver_requests(),
     "", 12, "Unknown request 0x42", "Request code outside the catalogue"},
    {"unknown_request_among_the_receivers_requests",
     receiver_requests() + std::vector<Transfer>{{0xC0, 0x42, 7, 0, 1, {0}, 1}} +
         receiver_requests(),
     "", 22, "Unknown request 0x42", "Request code outside the catalogue"},
    {"unrelated_vendor_device", foreign_requests(), "", 0, "", ""},
    {"unrelated_device_with_the_receivers_requests",
     std::vector<Transfer>{get_descriptor(0x04B4, 0x8613)} + receiver_requests(), "", 0, "", ""},
    {"unrelated_device_with_some_coinciding_requests",
     foreign_requests() + receiver_requests() + foreign_requests(), "", 0, "", ""},
    {"class_requests_with_the_receivers_codes",
     std::vector<Transfer>{{0xA1, kReqEepromRead, kEepromHwVersion, 0, 2, {1, 5}, 2},
                           {0xA1, kReqTune, 0, 0, 1, {0}, 1}},
     "", 0, "", ""},
    {"vendor_requests_with_the_receivers_codes_the_other_way",
     std::vector<Transfer>{{0x40, kReqTune, 0x2F00, 0x1D60, 0, {}, 0},
                           {0x40, kReqFrontEnd, 1, kElementLowPass30M, 0, {}, 0},
                           {0xC0, kReqConfigData, 0, 0, 4, {1, 2, 3, 4}, 4}},
     "", 0, "", ""},
    {"decode_as_by_device",
     std::vector<Transfer>{get_descriptor(0x04B4, 0x8613)} + receiver_requests(),
     "-d usb.device==0x10003,varnel", 10, "ADC register write 0x3D := 0x20", ""},
};

INSTANTIATE_TEST_SUITE_P(Wire, WhoseTraffic, ::testing::ValuesIn(kClaims),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- hand-made captures

// A usbmon capture (link type 220, bus 1, address 3) written record by
// record: control transfers as the receiver's host makes them, and the bulk
// and interrupt transfers a streaming device has beside them.
class Recording {
 public:
  // A control transfer on endpoint 0, or on another control endpoint.
  Recording &control(const Transfer &t, std::uint8_t endpoint = 0) {
    // Bit 7 of bmRequestType decides where the data goes: OUT data is on the submission, IN data
    // on the completion, and the other record of the pair is empty.
    const bool in = t.type & 0x80;
    // The setup packet in the order of the wire, with the three 16-bit fields low byte first:
    // wValue 0x2F00 becomes 0x00, 0x2F.
    const std::uint8_t setup[8] = {t.type,
                                   t.code,
                                   static_cast<std::uint8_t>(t.value),
                                   static_cast<std::uint8_t>(t.value >> 8),
                                   static_cast<std::uint8_t>(t.index),
                                   static_cast<std::uint8_t>(t.index >> 8),
                                   static_cast<std::uint8_t>(t.length),
                                   static_cast<std::uint8_t>(t.length >> 8)};
    std::vector<std::uint8_t> data = t.data;
    // An IN reply is as long as the bytes that really came, an OUT stage as long as wLength. max()
    // keeps a negative result from turning into a huge size.
    data.resize(in ? std::max(t.result, 0) : t.length);
    // The caller passes the bare endpoint number, and the direction bit is added here: 1 with an
    // IN request gives 0x81.
    endpoint = static_cast<std::uint8_t>(endpoint | (in ? 0x80 : 0x00));
    record('S', 2, endpoint, setup, in ? std::vector<std::uint8_t>{} : data, t.length);
    // The setup packet belongs to the submission, so the completion has none. record() gives
    // completions status 0, so a recording holds transfers that succeeded.
    record('C', 2, endpoint, nullptr, in ? data : std::vector<std::uint8_t>{},
           static_cast<std::uint32_t>(std::max(t.result, 0)));
    // Moves on only after both records: the shared id is what ties a completion to its submission.
    ++id_;
    return *this;
  }
  Recording &controls(const std::vector<Transfer> &transfers) {
    for (const Transfer &t : transfers) control(t);
    return *this;
  }
  // A bulk (3) or interrupt (1) transfer on `endpoint` (bit 7: IN).
  Recording &data(std::uint8_t transfer, std::uint8_t endpoint, std::vector<std::uint8_t> bytes) {
    // As in control(), IN data comes with the completion; the direction is read from the endpoint
    // here, as there is no setup packet to give it.
    const bool in = endpoint & 0x80;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    record('S', transfer, endpoint, nullptr, in ? std::vector<std::uint8_t>{} : bytes, length);
    record('C', transfer, endpoint, nullptr, in ? bytes : std::vector<std::uint8_t>{}, length);
    ++id_;
    return *this;
  }
  std::size_t frames() const { return frames_; }
  bool write(const std::string &path) const {
    std::ofstream out(path, std::ios::binary);
    // The pcap file header as six 32-bit words. The version is 2.4, with the major number in the
    // low half of its word; 65535 is the longest packet allowed and 220 the link type that tells
    // tshark how to read the header built in record().
    const std::uint32_t header[6] = {0xA1B2C3D4, 0x00040002, 0, 0, 65535, 220};
    out.write(reinterpret_cast<const char *>(header), sizeof header);
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    // A file that could not be opened shows here as well, since writing to such a stream leaves it
    // in a failed state.
    return static_cast<bool>(out);
  }

 private:
  template <typename T>
  void put(std::string &to, T value) {
    // Writes the low byte first by shifting, and as many bytes as T has, so the type of the
    // argument fixes the width of the field. Negative numbers keep their two's complement:
    // std::int32_t{-115} gives 8D FF FF FF.
    for (std::size_t i = 0; i < sizeof value; ++i)
      to += static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
  // Builds one packet: a header of 64 bytes and then the data, preceded in the file by the pcap
  // record's own 16 bytes. The fields have no names in the file, so their order and widths here
  // are the format; a changed type shifts everything after it.
  void record(char type, std::uint8_t transfer, std::uint8_t endpoint, const std::uint8_t *setup,
              const std::vector<std::uint8_t> &data, std::uint32_t length) {
    std::string h;
    put(h, id_);
    h += type;
    h += static_cast<char>(transfer);
    h += static_cast<char>(endpoint);
    h += static_cast<char>(3);  // device
    put(h, std::uint16_t{1});   // bus
    // The flag is zero when the setup bytes further down count, and '-' when they are just filler.
    h += setup ? '\0' : '-';
    // Zero says that data follows. Otherwise the mark gives the direction: the submission of an IN
    // request has '<', the completion of an OUT request '>'.
    h += data.empty() ? (endpoint & 0x80 ? '<' : '>') : '\0';
    // Frames lie one second apart. The same time goes into the pcap record below, so the two stay
    // in step as long as frames_ is raised after both.
    put(h, std::int64_t{1798870000 + static_cast<std::int64_t>(frames_)});
    put(h, std::int32_t{0});
    put(h, std::int32_t{type == 'S' ? -115 : 0});  // -EINPROGRESS until completed
    // First the length the transfer asked for or moved, then the bytes present in this record: the
    // submission of a 2-byte read has 2 and 0.
    put(h, length);
    put(h, static_cast<std::uint32_t>(data.size()));
    // The eight bytes are written in either case, because the fields behind them have fixed
    // places.
    for (int i = 0; i < 8; ++i) h += setup ? static_cast<char>(setup[i]) : '\0';
    h.append(16, '\0');  // interval, start frame, transfer flags, descriptors
    h.append(data.begin(), data.end());
    put(bytes_, static_cast<std::uint32_t>(1798870000 + frames_));
    put(bytes_, std::uint32_t{0});
    // Captured length and original length are equal: nothing was cut off, so a short reply in such
    // a capture is a real one.
    put(bytes_, static_cast<std::uint32_t>(h.size()));
    put(bytes_, static_cast<std::uint32_t>(h.size()));
    bytes_ += h;
    ++frames_;
  }
  std::uint64_t id_ = 1;
  std::size_t frames_ = 0;
  std::string bytes_;
};

// Starts a recording whose device is settled by its descriptor, so that a case can add a single
// request without depending on the share of requests that fit. The two frames written here are not
// among the claimed ones.
Recording receiver_with_descriptor() {
  Recording r;
  r.control(get_descriptor(sim::kPlaceholderVid, sim::kPlaceholderPid));
  return r;
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from) {
  std::vector<std::uint8_t> out(n);
  // The cast wraps at 256, so counting(512, 7) runs from 7 through 255, goes on at 0 and repeats
  // after 256 bytes.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// Setup bytes of the receiver's requests, as bulk data that only looks so.
const std::vector<std::uint8_t> kTuneLookalike{0xC0, 0xF2, 0x00, 0x2F, 0x60, 0x1D, 0x01, 0x00};
// If the dissector read bulk or interrupt data as a request, this one would bring up a
// "Configuration" line, which the cases that use it list under `never`.
const std::vector<std::uint8_t> kConfigBeginLookalike{0xC0, 0xE3, 0, 0, 0, 0, 1, 0};

struct HandMade {
  const char *name;
  // A finished recording, held by value: the chained calls return a reference to a temporary, and
  // the copy made here outlives it.
  Recording recording;
  std::size_t claimed;             // frames shown as the receiver's
  std::vector<std::string> shown;  // each part of some claimed frame's summary or expert message
  std::vector<std::string> never;  // parts of no frame's summary or expert message
};
void PrintTo(const HandMade &c, std::ostream *os) { *os << c.name; }

class HandMadeCapture : public ::testing::TestWithParam<HandMade> {};

TEST_P(HandMadeCapture, ShowsWhatTheCaptureEstablishes) {
  const HandMade &c = GetParam();
  const std::string dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(c.recording.write(dir + "/made.pcap"));
  const Dissection d = dissect(dir + "/made.pcap");
  remove_tree(dir);
  ASSERT_EQ(d.status, 0) << d.errors;
  EXPECT_EQ(complaints(d), "");
  // Shows that tshark read the whole file: a malformed record would end the reading early or
  // change the number of frames.
  ASSERT_EQ(d.rows.size(), c.recording.frames());
  std::size_t claimed = 0;
  std::string shown;
  for (const Row &row : d.rows) {
    const std::string text = row.at("_ws.col.Info") + " | " + row.at("_ws.expert.message");
    // Done before the protocol is looked at, so a forbidden text also counts in a frame the
    // dissector did not claim.
    for (const std::string &part : c.never) EXPECT_FALSE(has(text, part)) << part << " in " << text;
    if (row.at("_ws.col.Protocol") != "VARNEL") {
      EXPECT_EQ(row.at("varnel.request"), "") << text;
      continue;
    }
    ++claimed;
    // Only claimed frames are gathered, so an expected text can't be supplied by tshark's own
    // summary of another frame.
    shown += text + "\n";
  }
  EXPECT_EQ(claimed, c.claimed) << shown;
  for (const std::string &part : c.shown) EXPECT_TRUE(has(shown, part)) << part << "\n" << shown;
}

// A request that fits the catalogue, and one the receiver's host never sends.
const Transfer kFits{kRequestTypeIn, kReqFirmwareVersion, 0, 0, 2, {1, 5}, 2};
// With one of these among three requests a third does not fit, more than one in five, and nothing
// is claimed. Among five it is exactly one in five, and all ten frames are claimed, this one as
// unknown.
const Transfer kMisfit{0xC0, 0x42, 7, 0, 1, {0}, 1};

// The EEPROM cases sit on the edge of the map, which is 80 bytes from 0x4000. Two bytes at 0x404E
// end on its last byte, 0x404F, while two bytes at 0x404F reach 0x4050 and are reported. The query
// replies 0xFE and 0x01 differ in every bit, so a dissector that tested the byte for non-zero
// would fail on the first.
const HandMade kHandMade[] = {
    {"bulk_beside_the_receiver",
     receiver_with_descriptor()
         .controls(receiver_requests())
         .data(3, 0x02, kTuneLookalike)
         .data(3, 0x02, kConfigBeginLookalike)
         .data(3, 0x02, counting(64, 0))
         .data(3, 0x81, counting(512, 7)),
     10,
     {"NCO tune word 0x1D602F00"},
     {"Configuration", "Reply to a request outside the capture"}},
    {"interrupt_beside_the_receiver",
     receiver_with_descriptor()
         .controls(receiver_requests())
         .data(1, 0x83, kTuneLookalike)
         .data(1, 0x03, kConfigBeginLookalike),
     10,
     {"Front end 30 MHz low-pass in"},
     {"Configuration", "Reply to a request outside the capture"}},
    {"control_endpoint_other_than_0",
     receiver_with_descriptor()
         .controls(receiver_requests())
         .control({kRequestTypeIn, kReqConfigBegin, 0, 0, 1, {0}, 1}, 1)
         .control({kRequestTypeIn, kReqTune, 0x2F00, 0x1D60, 1, {0}, 1}, 2),
     10,
     {"Front end 30 MHz low-pass in"},
     {"Configuration begin"}},
    {"upload_begun_before_the_capture",
     Recording().controls({{kRequestTypeOut, kReqConfigData, 0, 0, 64, counting(64, 1), 64},
                           {kRequestTypeOut, kReqConfigData, 0, 0, 64, counting(64, 2), 64},
                           {kRequestTypeOut, kReqConfigData, 0, 0, 40, counting(40, 3), 40},
                           {kRequestTypeOut, kReqConfigData, 0, 0, 1, {kImageClosingByte}, 1},
                           {kRequestTypeIn, kReqConfigStatus, 0, 0, 1, {1}, 1}}),
     10,
     {"Configuration data chunk of 64 bytes (number and offset unknown: the upload began before "
      "the capture)",
      "Configuration data chunk of 40 bytes (number and offset unknown",
      "Configuration data closing byte 0xFF", "Configuration status reply: status 1: configured"},
     {" of 3319", "offset 0"}},
    {"foreign_descriptor_after_the_requests",
     Recording().controls(receiver_requests()).control(get_descriptor(0x04B4, 0x8613)),
     0,
     {},
     {}},
    // The heuristic: at most one request in five may not fit.
    {"two_of_three_fit", Recording().control(kFits).control(kMisfit).control(kFits), 0, {}, {}},
    {"four_of_five_fit",
     Recording().control(kFits).control(kFits).control(kMisfit).control(kFits).control(kFits),
     10,
     {"Unknown request 0x42", "Firmware version reply: 1.05"},
     {}},
    // The EEPROM map ends at 0x404F.
    {"eeprom_read_past_the_map",
     receiver_with_descriptor().control(
         {kRequestTypeIn, kReqEepromRead, kEepromBlock + kEepromBytes - 1, 0, 2, {1, 2}, 2}),
     2,
     {"EEPROM read 0x404F 2 bytes", "EEPROM read outside the map"},
     {}},
    {"eeprom_read_up_to_the_maps_end",
     receiver_with_descriptor().control(
         {kRequestTypeIn, kReqEepromRead, kEepromBlock + kEepromBytes - 2, 0, 2, {1, 2}, 2}),
     2,
     {"EEPROM read 0x404E 2 bytes"},
     {"outside the map"}},
    // Two of the clock offset's four bytes hold no value to decode.
    {"eeprom_read_of_part_of_a_field",
     receiver_with_descriptor().control(
         {kRequestTypeIn, kReqEepromRead, kEepromClockOffset, 0, 2, {0x24, 0xFA}, 2}),
     2,
     {"EEPROM read 0x4024 2 bytes (no named field)", "EEPROM read reply: 0x4024: 24FA"},
     {"clock offset"}},
    {"fifo_restart_bit_0",
     receiver_with_descriptor()
         .control({kRequestTypeIn, kReqFifoRestartQuery, 0, 0, 1, {0xFE}, 1})
         .control({kRequestTypeIn, kReqFifoRestartQuery, 0, 0, 1, {0x01}, 1}),
     4,
     {"FIFO restart query reply: no restart (bit 0 clear)",
      "FIFO restart query reply: restart (bit 0 set)"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Wire, HandMadeCapture, ::testing::ValuesIn(kHandMade),
                         [](const auto &info) { return std::string(info.param.name); });

// A capture started mid-upload (editcap keeps frames 2001 on: chunk 1000's
// submission first) cannot number the chunks; its closing byte is still one.
TEST_F(Capture, CaptureStartedMidUploadShowsChunkNumbersUnknown) {
  ASSERT_EQ(varnel({"init"}).status, 0);
  const std::string cut = dir + "/cut.pcap";
  // Frames 1 and 2 are the configuration begin, so chunk n is submitted in frame 2n + 1 and chunk
  // 1000 in frame 2001. The upper end lies past the first status query, frames 6643 and 6644, so
  // the closing byte is kept.
  ASSERT_EQ(std::system(("editcap -r " + tool_capture() + " " + cut + " 2001-7000").c_str()), 0);
  const Dissection d = dissect(cut);
  ASSERT_EQ(d.status, 0) << d.errors;
  EXPECT_EQ(complaints(d), "");
  ASSERT_FALSE(d.rows.empty());
  EXPECT_EQ(d.rows[0].at("_ws.col.Info"),
            "Configuration data chunk of 64 bytes (number and offset unknown: the upload began "
            "before the capture)");
  std::size_t closing = 0;
  for (const Row &row : d.rows) {
    EXPECT_EQ(row.at("_ws.col.Protocol"), "VARNEL") << row.at("_ws.col.Info");
    EXPECT_FALSE(has(row.at("_ws.col.Info"), " of 3319")) << row.at("_ws.col.Info");
    // An unknown number must leave the field out altogether; a 0 or a count from the start of the
    // capture would mislead a filter on it.
    EXPECT_EQ(row.at("varnel.config.chunk"), "") << row.at("_ws.col.Info");
    closing += row.at("_ws.col.Info") == "Configuration data closing byte 0xFF";
  }
  EXPECT_EQ(closing, 1u);
}

// The tool's own reads stay inside the EEPROM map: the whole map at once too.
TEST_F(Capture, InfoReadsNoEepromOutsideTheMap) {
  ASSERT_EQ(varnel({"info"}).status, 0);
  const Dissection d = dissect(tool_capture());
  EXPECT_EQ(complaints(d), "");
  std::size_t reads = 0;
  for (const Row &row : d.rows) {
    // Matches the submission alone, as the reply's line begins with "EEPROM read reply". 80 bytes
    // from 0x4000 end at 0x404F, the last byte of the map.
    reads += has(row.at("_ws.col.Info"), "EEPROM read 0x4000 80 bytes");
    EXPECT_FALSE(has(row.at("_ws.expert.message"), "outside the map")) << row.at("_ws.col.Info");
  }
  EXPECT_EQ(reads, 1u);
}

// The dissector adds its tree beside the USB dissector's: every USB field of
// every frame as tshark shows it without the dissector, and a filter on them
// matches the same frames.
TEST_F(Capture, UsbFieldsAreTheSameWithAndWithoutTheDissector) {
  ASSERT_EQ(varnel({"open", "tune", "7050000"}).status, 0);
  // And a capture with the receiver's descriptor, its requests and its samples.
  const std::string made = dir + "/made.pcap";
  ASSERT_TRUE(receiver_with_descriptor()
                  .controls(receiver_requests())
                  .data(3, 0x81, counting(512, 7))
                  .write(made));
  const std::string out = dir + "/usb";
  // Runs tshark and returns what it wrote to `out`, a file each call overwrites. `then` may end in
  // a pipe: the redirections then apply to the last command, and its exit status is the one
  // checked, so a grep that finds nothing fails the test.
  auto read = [&](const std::string &pcap, const std::string &options, const std::string &then) {
    const std::string command = std::string(VARNEL_TSHARK) + " " + options + " -r " + pcap + " " +
                                then + " 2>/dev/null >" + out;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return slurp(out);
  };
  const std::string plugin = "-X lua_script:" VARNEL_DISSECTOR;
  // The <packet> lines are kept along with the fields, so a field that moved from one frame to the
  // next shows as a difference.
  const std::string usb_fields = "-T pdml | grep -E '^<packet>|<field name=\"usb\\.'";
  for (const std::string &pcap : {tool_capture(), made}) {
    SCOPED_TRACE(pcap);
    const std::string without = read(pcap, "", usb_fields);
    // Makes sure the reference holds USB fields at all; otherwise two outputs without any would
    // pass as equal.
    EXPECT_TRUE(has(without, "usb.setup.bRequest")) << without.substr(0, 2000);
    EXPECT_EQ(read(pcap, plugin, usb_fields), without);
    const std::string tune = read(
        pcap, "", "-Y 'usb.setup.bRequest == 0xf2' -T fields -e frame.number -e usb.setup.wValue");
    // Each of the two captures has one tune, and the USB filter finds its submission alone.
    // varnel.request is on the reply too, which is why the last filter below leaves out frames
    // with varnel.reply_to.
    EXPECT_EQ(std::count(tune.begin(), tune.end(), '\n'), 1) << tune;
    EXPECT_EQ(read(pcap, plugin,
                   "-Y 'usb.setup.bRequest == 0xf2' -T fields -e frame.number -e usb.setup.wValue"),
              tune);
    // The same frames as the receiver's request, with the dissector.
    EXPECT_EQ(read(pcap, plugin,
                   "-Y 'varnel.request == 0xf2 && !varnel.reply_to' -T fields -e frame.number "
                   "-e usb.setup.wValue"),
              tune);
  }
}

// Whatever passes between host and receiver, the dissector shows it and never
// fails: every code of the catalogue and some outside it, both directions,
// lengths the receiver never uses, replies cut, empty, stalled or gone.
TEST(AnyTransfer, IsShownWithoutALuaError) {
  // The descriptor comes first so that the device is settled by its ids. Most of what follows does
  // not fit the catalogue, and without it the dissector would claim nothing.
  std::vector<Transfer> transfers{get_descriptor(sim::kPlaceholderVid, sim::kPlaceholderPid)};
  const std::vector<std::uint8_t> codes{kReqEepromRead,
                                        kReqConfigBegin,
                                        kReqConfigData,
                                        kReqConfigStatus,
                                        kReqFifoInit,
                                        kReqFifoStart,
                                        kReqAdcWrite,
                                        kReqFifoStop,
                                        kReqAdcRead,
                                        kReqTune,
                                        kReqFilterCode,
                                        kReqFrontEnd,
                                        kReqFifoRestartQuery,
                                        kReqFirmwareVersion,
                                        0x00,
                                        0x42};
  // Around the edges of the EEPROM map: below it, its first byte, the second byte of the version,
  // the first address past the end, and the highest 16-bit value.
  const std::uint16_t values[] = {0, kEepromBlock, kEepromHwVersion + 1,
                                  kEepromBlock + kEepromBytes, 0xFFFF};
  const std::uint16_t lengths[] = {0, 1, 2, 3, 80, 200};
  const int results[] = {-1, 0, 1, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_NO_DEVICE, LIBUSB_ERROR_IO};
  std::size_t n = 0;
  for (std::uint8_t code : codes)
    for (std::uint8_t type : {kRequestTypeIn, kRequestTypeOut})
      for (std::uint16_t length : lengths)
        for (int result : results) {
          // The values are dealt out in turn instead of adding another loop. There are six results
          // to five values, so every combination of code, direction and length meets all five.
          const std::uint16_t value = values[n++ % std::size(values)];
          std::vector<std::uint8_t> data(length);
          for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(n + i);
          transfers.push_back({type, code, value, static_cast<std::uint16_t>(n % 7), length, data,
                               result == -1 ? length : result});
        }
  const std::string dir = temporary_directory();
  ASSERT_FALSE(dir.empty());
  const std::string pcap = dir + "/any.pcap";
  {
    usb::UsbmonPcap writer;
    ASSERT_TRUE(writer.open(pcap, 1, 3));
    for (const Transfer &t : transfers)
      writer.control({t.type, t.code, t.value, t.index, t.length}, t.data.data(), t.result);
    writer.close();
  }
  const Dissection d = dissect(pcap);
  remove_tree(dir);
  ASSERT_EQ(d.status, 0) << d.errors;
  EXPECT_EQ(complaints(d), "");
  ASSERT_EQ(d.rows.size(), 2 * transfers.size());
  // Starts at 2 because the first two frames are the descriptor request, which is not the
  // dissector's to claim.
  for (std::size_t i = 2; i < d.rows.size(); ++i)
    EXPECT_EQ(d.rows[i].at("_ws.col.Protocol"), "VARNEL") << d.rows[i].at("_ws.col.Info");
}

}  // namespace
}  // namespace varnel::test
