// Receiver faults through real libusb: the receiver unplugged in the middle of
// the upload and of OpenHW (libusb then answers LIBUSB_ERROR_NO_DEVICE to
// every request), and a stalled request. The libraries must run their
// sequences to the end as the failure rules say, and the host tool must say
// in one line what happened. Every case has a ctest timeout: nothing may hang.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "requests.hpp"
#include "run_tool.hpp"
#include "support.hpp"
#include "umockdev.hpp"
#include "varnel_hw_ctrl.h"
#include "virtual_receiver_test.hpp"

namespace varnel::test {
namespace {

constexpr std::size_t kUploadRequests = 3322;  // 0xE3, 3,319 chunks, closing byte, 0xE5
constexpr std::size_t kAdcTable = sizeof indexADS4142_45;
constexpr char kTransportMessage[] = "USB control transfer failed towards the Varnel: ";

std::size_t occurrences(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// OpenHW's requests on a receiver that answers every one: the two versions,
// the ADC table, the filter code, three levels and the clock offset, then the
// attenuator and the low-pass filter.
std::vector<std::uint8_t> open_requests() {
  std::vector<std::uint8_t> r{kReqEepromRead, kReqFirmwareVersion};
  r.insert(r.end(), kAdcTable, kReqAdcWrite);
  r.insert(r.end(), {kReqFilterCode, kReqEepromRead, kReqEepromRead, kReqEepromRead, kReqEepromRead,
                     kReqFrontEnd, kReqFrontEnd});
  return r;
}

// The global level's read, the first of the calibration store.
constexpr std::size_t kFirstLevelRead = 2 + kAdcTable + 2;

// ... and when request k (1-based) fails, alone or with every later one (a
// receiver gone): the first ADC write that fails ends the table there, every
// other step still sends its request.
std::vector<std::uint8_t> open_requests_failing_at(std::size_t k, bool and_after) {
  std::vector<std::uint8_t> r = open_requests();
  const std::size_t first_adc = 3, last_adc = 2 + kAdcTable;
  const std::size_t failing_adc = k < first_adc && and_after ? first_adc : k;
  if (failing_adc >= first_adc && failing_adc < last_adc)
    r.erase(r.begin() + static_cast<long>(failing_adc), r.begin() + static_cast<long>(last_adc));
  return r;
}

// Every request from the n-th on failed as a receiver gone fails, none before.
void expect_gone_from(const std::vector<sim::Frame> &trace, std::size_t n) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (i + 1 >= n)
      EXPECT_EQ(trace[i].result, LIBUSB_ERROR_NO_DEVICE) << "request " << i + 1;
    else
      EXPECT_GE(trace[i].result, 0) << "request " << i + 1;
  }
}

// The libraries loaded into this process, over its own libusb handle.
class Host : public LibusbHostTest {
 protected:
  void *library(const char *path) {
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib;
  }
  template <typename T>
  T &object(const char *name) {
    return *static_cast<T *>(dlsym(library(VARNEL_CTRL_LIB), name));
  }
  int hw_init() {
    auto f = reinterpret_cast<int (*)(libusb_device_handle *)>(
        dlsym(library(VARNEL_LOADER_LIB), "varnel_hw_init"));
    return f(handle);
  }
  int open_hw(std::int32_t rate) {
    auto f = reinterpret_cast<int (*)(libusb_device_handle *, std::int32_t)>(
        dlsym(library(VARNEL_CTRL_LIB), "OpenHW"));
    return f(handle, rate);
  }

  // OpenHW's result and what it printed.
  std::pair<int, std::string> opened(std::int32_t rate) {
    Stdout out;
    const int result = open_hw(rate);
    return {result, out.take()};
  }
};

// ---------------------------------------------------------------- the loader

struct Upload {
  const char *name;
  std::size_t fault_at;  // 1-based request
  bool unplug;           // from fault_at on; else that request alone stalls
  int result;
  std::size_t requests;
};
void PrintTo(const Upload &u, std::ostream *os) { *os << u.name; }

class LoaderFault : public Host, public ::testing::WithParamInterface<Upload> {};

// The loader looks at no transfer result: it runs its steps to the end and
// only the status bytes, preset to 0, tell anything.
TEST_P(LoaderFault, RunsEveryStepAndPrintsNothing) {
  const Upload &u = GetParam();
  if (u.unplug)
    device.gone_from(u.fault_at);
  else
    device.at(u.fault_at, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  int result = -1;
  std::string printed;
  {
    Stdout out;  // gtest's own messages go to standard output too
    result = hw_init();
    printed = out.take();
  }
  EXPECT_EQ(result, u.result);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(codes().size(), u.requests);
  if (u.unplug) expect_gone_from(trace(), u.fault_at);
}

INSTANTIATE_TEST_SUITE_P(
    Upload, LoaderFault,
    ::testing::Values(
        Upload{"unplugged_at_first_chunk", 2, true, 0, kUploadRequests},
        Upload{"unplugged_mid_image", 1661, true, 0, kUploadRequests},
        Upload{"unplugged_at_closing_byte", kUploadRequests - 1, true, 0, kUploadRequests},
        // The status read fails and reads as 0: no pause, nothing more.
        Upload{"unplugged_at_status", kUploadRequests, true, 0, kUploadRequests},
        // Configured, then gone: the restart query reads as 0, so no restart,
        // and the status already received is the result.
        Upload{"unplugged_after_status", kUploadRequests + 1, true, 1, kUploadRequests + 1},
        // A stalled chunk is not noticed; the receiver refuses the image it got.
        Upload{"stalled_chunk", 1000, false, 0, kUploadRequests}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- OpenHW

class OpenUnplugged : public Host, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OpenUnplugged, RunsEveryStepAndReportsEachFailedRequest) {
  const std::size_t k = GetParam();
  device.gone_from(k);
  const auto [result, printed] = opened(1536000);
  EXPECT_EQ(result, 0);  // the low-pass request, the last, failed

  EXPECT_EQ(codes(), open_requests_failing_at(k, true));
  expect_gone_from(trace(), k);
  const std::size_t failed = codes().size() - (k - 1);
  EXPECT_EQ(occurrences(printed, kTransportMessage), failed) << printed;
  const float hw = k > 1 ? 1.5f : 0.0f;
  const float fw = k > 2 ? 1.05f : 0.0f;
  EXPECT_EQ(object<float>("hwVersion"), hw);
  EXPECT_EQ(object<float>("fwUSBversion"), fw);
  char versions[64];
  std::snprintf(versions, sizeof versions, "\nVarnel hardware version is: %.1f",
                static_cast<double>(hw));
  std::string expected = std::string(k == 1 ? kTransportMessage : "") + versions;
  std::snprintf(versions, sizeof versions, "\nVarnel USB fw version is: %.1f",
                static_cast<double>(fw));
  expected += std::string(k <= 2 ? kTransportMessage : "") + versions;
  EXPECT_EQ(printed.rfind(expected, 0), 0u) << printed;
  EXPECT_EQ(object<std::int32_t>("IsOpenedHw"), 1);
  EXPECT_EQ(object<std::uint8_t>("hwConfigurationCode"), 0x80);
  EXPECT_EQ(object<std::int32_t>("swapIQchannels"), 0);
  if (k <= kFirstLevelRead) {  // every level read failed: 0 dB each
    EXPECT_EQ(object<double>("globalOffsetLevel_dB"), 0.0);
    EXPECT_DOUBLE_EQ(object<double>("offsetLevel"),
                     std::pow(10.0, object<double>("refOffsetLevel_dB") / 20.0));
  }
}

// From its first request; in the middle of the ADC table; among the
// calibration reads (after the global level).
INSTANTIATE_TEST_SUITE_P(Open, OpenUnplugged, ::testing::Values(1u, 5u, kAdcTable + 5),
                         [](const auto &info) {
                           return "from_request_" + std::to_string(info.param);
                         });

struct Stall {
  const char *name;
  std::size_t at;
  int result;
};
void PrintTo(const Stall &s, std::ostream *os) { *os << s.name; }

class OpenStalled : public Host, public ::testing::WithParamInterface<Stall> {};

TEST_P(OpenStalled, TransportMessageOnceAndTheSequenceGoesOn) {
  const Stall &s = GetParam();
  device.at(s.at, sim::Reply::fail(LIBUSB_ERROR_PIPE));
  const auto [result, printed] = opened(768000);
  EXPECT_EQ(result, s.result);
  EXPECT_EQ(occurrences(printed, kTransportMessage), 1u) << printed;
  EXPECT_EQ(codes(), open_requests_failing_at(s.at, false));
  EXPECT_EQ(object<std::int32_t>("IsOpenedHw"), 1);
  EXPECT_EQ(object<float>("hwVersion"), s.at == 1 ? 0.0f : 1.5f);
}

INSTANTIATE_TEST_SUITE_P(Open, OpenStalled,
                         ::testing::Values(Stall{"hardware_version", 1, 1},
                                           Stall{"third_adc_register", 5, 1},
                                           Stall{"attenuator", open_requests().size() - 1, 1},
                                           Stall{"low_pass_filter", open_requests().size(), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the tool

class Tool : public VirtualReceiverTest {
 protected:
  ToolRun varnel(std::vector<std::string> args) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", sim::kPlaceholderVid, sim::kPlaceholderPid);
    args.insert(args.begin(), {VARNEL_TOOL, "--device", ids});
    return run_tool(args, true);
  }
};

// One line on standard error, the rest as the libraries print it.
TEST_F(Tool, UnpluggedDuringTheUploadIsOneLine) {
  device.gone_from(1001);
  const ToolRun r = varnel({"init", "open"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.err),
            std::vector<std::string>{"varnel: init: the receiver was unplugged "
                                     "(LIBUSB_ERROR_NO_DEVICE) at request 1001 (0xE4); 2322 "
                                     "requests failed from there"})
      << r.err;
  EXPECT_NE(r.out.find("init: status 0 (0x00): no configuration: the receiver is gone"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(codes().size(), kUploadRequests);  // open did not run
}

TEST_F(Tool, UnpluggedDuringOpenIsOneLineAndStopsTheRun) {
  device.gone_from(5);
  const ToolRun r = varnel({"open", "tune", "7050000"});
  EXPECT_EQ(r.status, 1);
  const std::size_t failed = open_requests_failing_at(5, true).size() - 4;
  EXPECT_EQ(
      lines(r.err),
      std::vector<std::string>{"varnel: open: the receiver was unplugged (LIBUSB_ERROR_NO_DEVICE) "
                               "at request 5 (0xEA); " +
                               std::to_string(failed) + " requests failed from there"})
      << r.err;
  EXPECT_EQ(occurrences(r.out, kTransportMessage), failed) << r.out;
  EXPECT_EQ(codes(), open_requests_failing_at(5, true));  // tune did not run
}

TEST_F(Tool, StalledRequestIsReportedAndTheRunGoesOn) {
  device.at(2, sim::Reply::fail(LIBUSB_ERROR_PIPE));  // the firmware version
  const ToolRun r = varnel({"open", "tune", "7050000"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(occurrences(r.out, kTransportMessage), 1u) << r.out;
  EXPECT_NE(r.out.find("\nVarnel USB fw version is: 0.0"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("request 0xFF (wValue 0x0000, wIndex 0x0000) failed: LIBUSB_ERROR_PIPE"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(codes().back(), kReqTune);
}

}  // namespace
}  // namespace varnel::test
