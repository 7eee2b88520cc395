// SPDX-License-Identifier: MIT
// The usbmon capture writer as a reader of its files meets it: a tool killed
// mid-upload leaves every transfer but the one in flight, each record goes
// the way its setup says, and the times are the transfers' own.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "pcap.hpp"
#include "requests.hpp"
#include "run_tool.hpp"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

// One frame as tshark reads it, and whatever tshark said on standard error.
struct Frame {
  char type = '?';   // 'S' submitted, 'C' completed
  int request = -1;  // bRequest of a submission
  unsigned long value = 0, length = 0;
  std::string direction;   // usb.endpoint_address.direction: 1 IN, 0 OUT
  double delta = 0;        // frame.time_delta, seconds
  double time = 0;         // frame.time_epoch
  unsigned long data = 0;  // usb.data_len: data bytes in this record
};

struct Reading {
  std::vector<Frame> frames;
  std::string errors;
  int status = -1;
};

Reading read_capture(const std::string &pcap, const std::string &dir) {
  Reading r;
  const std::string fields = dir + "/fields", errors = dir + "/errors";
  const std::string read =
      std::string(VARNEL_TSHARK) + " -r '" + pcap +
      "' -T fields -E separator=, -e usb.urb_type -e usb.setup.bRequest -e usb.setup.wValue"
      " -e usb.setup.wLength -e usb.endpoint_address.direction -e frame.time_delta"
      " -e frame.time_epoch -e usb.data_len >'" +
      fields + "' 2>'" + errors + "'";
  r.status = std::system(read.c_str());
  std::istringstream table(slurp(fields));
  for (std::string line; std::getline(table, line);) {
    std::vector<std::string> v;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) v.push_back(cell);
    v.resize(8);
    Frame f;
    f.type = v[0].size() > 1 ? v[0][1] : '?';
    f.request = v[1].empty() ? -1 : static_cast<int>(std::strtol(v[1].c_str(), nullptr, 0));
    f.value = std::strtoul(v[2].c_str(), nullptr, 0);
    f.length = std::strtoul(v[3].c_str(), nullptr, 0);
    f.direction = v[4];
    f.delta = std::atof(v[5].c_str());
    f.time = std::atof(v[6].c_str());
    f.data = std::strtoul(v[7].c_str(), nullptr, 0);
    r.frames.push_back(f);
  }
  for (const std::string &line : lines(slurp(errors)))
    if (!line.empty() && line.find("Running as user") == std::string::npos) r.errors += line + "\n";
  return r;
}

class CaptureWriter : public VirtualReceiverTest {
 protected:
  void SetUp() override {
    char name[] = "/tmp/varnel-usbcap.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    pcap = dir + "/tool.pcap";
    VirtualReceiverTest::SetUp();
  }
  void TearDown() override {
    VirtualReceiverTest::TearDown();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::string ids() const {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", sim::kPlaceholderVid, sim::kPlaceholderPid);
    return text;
  }
  std::string dir, pcap;
};

// Killed with SIGKILL mid-upload, the tool leaves a capture that tshark reads
// to its end: every transfer the receiver answered but the one the tool was
// in (each transfer reaches the file when it is done, not when a buffer fills).
TEST_F(CaptureWriter, KilledMidUploadLeavesEveryTransferButTheLast) {
  const std::string tool = std::string(VARNEL_TOOL) + " --device " + ids() + " --pcap '" + pcap +
                           "' init >/dev/null 2>&1";
  // Well into the upload (200 kB of the capture's 1 MB), the tool killed.
  const std::string script = tool + " & p=$!; while kill -0 $p 2>/dev/null && [ \"$(stat -c %s '" +
                             pcap + "' 2>/dev/null || echo 0)\" -lt 200000 ]; do sleep 0.005; " +
                             "done; kill -9 $p; wait $p; echo $? >'" + dir + "/status'";
  ASSERT_EQ(sim::run_child({"sh", "-c", script}), 0);
  ASSERT_EQ(slurp(dir + "/status"), "137\n") << "the tool ended before it was killed";
  const std::vector<sim::Frame> trace = this->trace();
  const Reading r = read_capture(pcap, dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.frames.size() % 2, 0u) << "a submission without its completion";
  const std::size_t transfers = r.frames.size() / 2;
  EXPECT_GT(transfers, 500u);
  EXPECT_GE(transfers + 1, trace.size());
  EXPECT_LE(transfers, trace.size());
  for (std::size_t i = 0; i < transfers && i < trace.size(); ++i) {
    const Frame &s = r.frames[2 * i], &c = r.frames[2 * i + 1];
    ASSERT_EQ(s.type, 'S') << i;
    ASSERT_EQ(c.type, 'C') << i;
    ASSERT_EQ(s.request, trace[i].setup.bRequest) << i;
    ASSERT_EQ(s.length, trace[i].setup.wLength) << i;
  }
}

// Each record's endpoint direction is IN exactly when bmRequestType's bit 7
// is set: for every type of request, and on the completion as on the
// submission. The data stage is on the submission going OUT, on the
// completion coming IN, as usbmon records it.
TEST(CaptureDirection, IsInExactlyForRequestsWithBit7Set) {
  char name[] = "/tmp/varnel-usbcap.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name, pcap = dir + "/types.pcap";
  const std::uint8_t types[] = {0x00, 0x01, 0x02, 0x21, 0x23, 0x40, 0x41, 0x42, 0x7F,
                                0x80, 0x81, 0x82, 0xA1, 0xA3, 0xC0, 0xC1, 0xC2, 0xFF};
  {
    usb::UsbmonPcap writer;
    ASSERT_TRUE(writer.open(pcap, 1, 3));
    std::uint8_t data[4] = {1, 2, 3, 4};
    for (std::uint8_t type : types) writer.control({type, 0x42, type, 0, 4}, data, 4);
    writer.close();
    ASSERT_EQ(writer.write_error(), 0);
  }
  const Reading r = read_capture(pcap, dir);
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.frames.size(), 2 * std::size(types));
  for (std::size_t i = 0; i < std::size(types); ++i) {
    const std::string in = (types[i] & 0x80) ? "1" : "0";
    EXPECT_EQ(r.frames[2 * i].value, types[i]);
    EXPECT_EQ(r.frames[2 * i].direction, in) << "submission, bmRequestType " << int{types[i]};
    EXPECT_EQ(r.frames[2 * i + 1].direction, in) << "completion, bmRequestType " << int{types[i]};
    const unsigned long sent = (types[i] & 0x80) ? 0 : 4;
    EXPECT_EQ(r.frames[2 * i].data, sent) << "submission, bmRequestType " << int{types[i]};
    EXPECT_EQ(r.frames[2 * i + 1].data, 4 - sent) << "completion, bmRequestType " << int{types[i]};
  }
}

double now() {
  timeval t{};
  gettimeofday(&t, nullptr);  // the clock of the capture's timestamps
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// The case that times a pause: the libraries' pauses in real time.
class CaptureWriterRealTime : public CaptureWriter {
 protected:
  void SetUp() override {
    skip_pauses = false;
    CaptureWriter::SetUp();
  }
};

// OpenHW's one-second pause is the one gap of about a second between frames;
// the requests around it follow each other within a fraction of one, and
// every frame's time lies within the run (microseconds read as such).
TEST_F(CaptureWriterRealTime, OpenHwsPauseShowsAsAOneSecondGap) {
  const double before = now();
  const ToolRun run = run_tool({VARNEL_TOOL, "--device", ids(), "--pcap", pcap, "open"}, true);
  const double after = now();
  ASSERT_EQ(run.status, 0) << run.err;
  const Reading r = read_capture(pcap, dir);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.errors, "");
  ASSERT_GT(r.frames.size(), 4u);
  std::size_t gaps = 0;
  double rest = 0;
  for (const Frame &f : r.frames) {
    EXPECT_GE(f.delta, 0.0);
    EXPECT_GE(f.time, before - 1e-3);
    EXPECT_LE(f.time, after + 1e-3);
    if (f.delta >= 0.5) {
      ++gaps;
      EXPECT_GT(f.delta, 0.95);
      EXPECT_LT(f.delta, 1.5);
    } else {
      rest += f.delta;
    }
  }
  EXPECT_EQ(gaps, 1u);
  EXPECT_LT(rest, 0.5);
  EXPECT_GT(rest, 0.0) << "every frame at one time";
}

}  // namespace
}  // namespace varnel::test
