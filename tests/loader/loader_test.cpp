// SPDX-License-Identifier: MIT
// The loader libraries against the receiver model: both rates loaded into one
// process, the upload's exact request sequence, its endings and the close.
#include <dlfcn.h>
#include <libusb.h>
#include <link.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support.hpp"

namespace varnel::test {
namespace {

using sim::Reply;

// Gives an empty vector if the file cannot be opened; load() turns that into a size failure naming
// the file.
std::vector<std::uint8_t> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One loader library as a host loads it.
struct Loader {
  // The pointers stay null if loading fails, so tests assert the ones they need before calling
  // through them. Nothing here calls dlclose: a Loader can be copied freely, and its addresses
  // stay valid until the process ends.
  void *lib = nullptr;
  int (*init)(libusb_device_handle *) = nullptr;
  void (*free_device)(libusb_device_handle *) = nullptr;
  const unsigned char *image = nullptr;
  std::vector<std::uint8_t> file;  // the image file the build embedded
};

// RTLD_LOCAL by default, because both libraries export the same names and neither should serve
// lookups made for the other. RTLD_NOW makes an unresolved function fail here and not in the
// middle of an upload.
Loader load(const char *library, const char *image_file, int flags = RTLD_NOW | RTLD_LOCAL) {
  Loader l;
  l.lib = dlopen(library, flags);
  EXPECT_NE(l.lib, nullptr) << dlerror();
  // The expectation above does not stop the function, and dlsym with a null handle would search
  // the symbols already in the process instead of failing.
  if (!l.lib) return l;
  l.init = reinterpret_cast<int (*)(libusb_device_handle *)>(dlsym(l.lib, "varnel_hw_init"));
  l.free_device =
      reinterpret_cast<void (*)(libusb_device_handle *)>(dlsym(l.lib, "FreeLibUsbDevice"));
  l.image = static_cast<const unsigned char *>(dlsym(l.lib, "XilData"));
  EXPECT_TRUE(l.init && l.free_device && l.image);
  l.file = read_file(image_file);
  EXPECT_EQ(l.file.size(), kImageSize) << image_file;
  return l;
}

Loader fast(int flags = RTLD_NOW | RTLD_LOCAL) {
  return load(VARNEL_LOADER_1536000, VARNEL_IMAGE_FILE_1536000, flags);
}
Loader slow(int flags = RTLD_NOW | RTLD_LOCAL) {
  return load(VARNEL_LOADER_768000, VARNEL_IMAGE_FILE_768000, flags);
}

// What the receiver got through 0xE4, closing byte excluded.
std::vector<std::uint8_t> uploaded(const std::vector<sim::Frame> &t, std::size_t first = 0) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = first; i < t.size() && i < first + 3320; ++i)
    if (t[i].setup.bRequest == kReqConfigData && t[i].setup.wValue != 1)
      bytes.insert(bytes.end(), t[i].data.begin(), t[i].data.end());
  return bytes;
}

class Sequence : public ::testing::TestWithParam<int> {
 protected:
  Loader loader() { return GetParam() == 1536000 ? fast() : slow(); }
};

TEST_P(Sequence, ImageInChunksThenClosingByteThenStatus) {
  Loader l = loader();
  ASSERT_TRUE(l.init);
  EXPECT_EQ(l.init(handle()), 1);
  const auto &t = rx().trace();
  // At least, not exactly: a successful load sends further requests after the status read, and
  // those are tested under Endings. The assertion also guards the fixed indices used below.
  ASSERT_GE(t.size(), 3322u);

  auto expect_frame = [&](std::size_t i, std::uint8_t type, std::uint8_t code, std::uint16_t value,
                          std::uint16_t length) {
    // Numbered from 1 in failure messages, as in the model's at(), while the trace index starts at
    // 0.
    SCOPED_TRACE("request " + std::to_string(i + 1));
    EXPECT_EQ(t[i].setup.bmRequestType, type);
    EXPECT_EQ(t[i].setup.bRequest, code);
    EXPECT_EQ(t[i].setup.wValue, value);
    EXPECT_EQ(t[i].setup.wIndex, 0);
    EXPECT_EQ(t[i].setup.wLength, length);
  };
  expect_frame(0, 0xC0, 0xE3, 0, 1);
  // 3,318 full chunks carry 212,352 bytes, which leaves 40 of the 212,392 for the short one. With
  // the begin request, the closing byte and the status read this makes 3,322 requests.
  for (std::size_t i = 1; i <= 3318; ++i) {
    expect_frame(i, 0x40, 0xE4, 64, 64);
    // One wrong field would probably repeat in each chunk, so the loop stops at the first failure
    // instead of printing thousands.
    if (HasFailure()) break;
  }
  expect_frame(3319, 0x40, 0xE4, 40, 40);
  expect_frame(3320, 0x40, 0xE4, 1, 1);
  EXPECT_EQ(t[3320].data, std::vector<std::uint8_t>{0xFF});
  expect_frame(3321, 0xC0, 0xE5, 0, 1);
  // In libusb a timeout of 0 means to wait without limit.
  for (const auto &f : t) EXPECT_EQ(f.timeout, 0u);

  // Sent unchanged, first byte to last: the chunks together are the file.
  const std::vector<std::uint8_t> head = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
  EXPECT_EQ(std::vector<std::uint8_t>(t[1].data.begin(), t[1].data.begin() + 8), head);
  EXPECT_TRUE(uploaded(rx().trace()) == l.file);
  EXPECT_TRUE(rx().receiver.configured);
}

TEST_P(Sequence, EveryCallUploadsTheWholeImageAgain) {
  Loader l = loader();
  ASSERT_TRUE(l.init);
  EXPECT_EQ(l.init(handle()), 1);
  // Length of the first call's whole trace, including what follows the status read. It is also the
  // index at which the second call's begin request must stand.
  const std::size_t first = rx().trace().size();
  EXPECT_EQ(l.init(handle()), 1);
  ASSERT_EQ(rx().trace().size(), 2 * first);
  EXPECT_EQ(rx().trace()[first].setup.bRequest, kReqConfigBegin);
  // Starts one past the begin request, so the window ends on the closing byte, which uploaded()
  // leaves out.
  EXPECT_TRUE(uploaded(rx().trace(), first + 1) == l.file);
}

// The suffix gives tests names such as rate_768000, since GoogleTest accepts only letters, digits
// and underscores there.
INSTANTIATE_TEST_SUITE_P(Rates, Sequence, ::testing::Values(1536000, 768000),
                         [](const auto &info) { return "rate_" + std::to_string(info.param); });

// How a call ends, after the 3,322 requests of the upload.
struct Ending {
  // One scripted set of replies and what the call must then return, send and wait for. Requests
  // without a script get the model's own answer.
  const char *name;
  void (*arrange)(sim::Device &);
  int result;
  std::vector<std::uint8_t> tail;  // request codes after 0xE5
  // Pairs of the number of requests already sent and the length of the pause. 3322 is right after
  // the status read; 3324 is after the restart query and the stop, so that pause lies between stop
  // and init.
  std::vector<std::pair<std::size_t, unsigned int>> sleeps;
  friend void PrintTo(const Ending &e, std::ostream *os) { *os << e.name; }
};

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, ResultRequestsAndPauses) {
  const Ending &e = GetParam();
  // Has to come before init, which performs the whole exchange in a single call.
  e.arrange(rx());
  Loader l = fast();
  ASSERT_TRUE(l.init);
  Stdout out;
  EXPECT_EQ(l.init(handle()), e.result);
  EXPECT_EQ(out.take(), "");  // the loader prints nothing, whatever happens

  const std::vector<std::uint8_t> all = codes();
  ASSERT_GE(all.size(), 3322u);
  EXPECT_EQ(all.size(), 3322u + e.tail.size());
  // The 3,319 chunks and the closing byte. The count holds for the failing cases too, because the
  // upload runs to its end whatever the single transfers return.
  EXPECT_EQ(std::count(all.begin(), all.begin() + 3322, kReqConfigData), 3320);
  EXPECT_EQ(all[3321], kReqConfigStatus);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 3322, all.end()), e.tail);
  EXPECT_EQ(rx().snapshot().sleeps, e.sleeps);
  for (const auto &f : rx().trace()) {
    // Only the configuration data goes out to the device (0x40). The others are device-to-host
    // (0xC0), including the FIFO stop and init, which look like plain commands.
    EXPECT_EQ(f.setup.bmRequestType, f.setup.bRequest == kReqConfigData ? 0x40 : 0xC0);
    EXPECT_EQ(f.timeout, 0u);
  }
}

using Sleeps = std::vector<std::pair<std::size_t, unsigned int>>;
const std::vector<std::uint8_t> kNoRestart = {kReqFifoRestartQuery};
// The order is part of the expectation: the query decides, then stop comes before init. A status
// of 0 ends the call before even the query is sent.
const std::vector<std::uint8_t> kRestart = {kReqFifoRestartQuery, kReqFifoStop, kReqFifoInit};
const Sleeps kOnePause = {{3322, 1}};
const Sleeps kTwoPauses = {{3322, 1}, {3324, 1}};

INSTANTIATE_TEST_SUITE_P(
    Replies, Endings,
    ::testing::Values(
        Ending{"status_0",
               [](sim::Device &d) { d.on(kReqConfigStatus, Reply::with({0})); },
               0,
               {},
               {}},
        Ending{"status_1_no_restart",
               [](sim::Device &d) { d.on(kReqFifoRestartQuery, Reply::with({0})); }, 1, kNoRestart,
               kOnePause},
        // The model configures a good upload and asks for the restart.
        Ending{"status_1_restart", [](sim::Device &) {}, 1, kRestart, kTwoPauses},
        Ending{"status_0x80",
               [](sim::Device &d) {
                 // A non-zero status other than 1 still counts as success and is returned
                 // unchanged, so callers must not compare the result with 1.
                 d.on(kReqConfigStatus, Reply::with({0x80}));
                 d.on(kReqFifoRestartQuery, Reply::with({0}));
               },
               128, kNoRestart, kOnePause},
        // Widened without sign: 255, not -1.
        Ending{"status_0xFF",
               [](sim::Device &d) {
                 d.on(kReqConfigStatus, Reply::with({0xFF}));
                 d.on(kReqFifoRestartQuery, Reply::with({1}));
               },
               255, kRestart, kTwoPauses},
        Ending{"restart_reply_0xFE",
               [](sim::Device &d) { d.on(kReqFifoRestartQuery, Reply::with({0xFE})); }, 1,
               kNoRestart, kOnePause},
        Ending{"restart_reply_0x03",
               [](sim::Device &d) { d.on(kReqFifoRestartQuery, Reply::with({0x03})); }, 1, kRestart,
               kTwoPauses},
        Ending{"status_request_fails",
               [](sim::Device &d) { d.on(kReqConfigStatus, Reply::fail()); },
               0,
               {},
               {}},
        Ending{"status_request_empty",
               [](sim::Device &d) { d.on(kReqConfigStatus, Reply::empty()); },
               0,
               {},
               {}},
        Ending{"restart_query_fails",
               [](sim::Device &d) { d.on(kReqFifoRestartQuery, Reply::fail()); }, 1, kNoRestart,
               kOnePause},
        Ending{"fifo_requests_fail",
               [](sim::Device &d) {
                 // The replies to stop and init do not matter: a failed stop neither skips the
                 // second pause and the init nor changes the result.
                 d.on(kReqFifoStop, Reply::fail());
                 d.on(kReqFifoInit, Reply::fail());
               },
               1, kRestart, kTwoPauses},
        // A lost chunk does not stop the upload; the receiver reports it.
        Ending{"chunk_stalls", [](sim::Device &d) { d.at(100, Reply::fail()); }, 0, {}, {}},
        Ending{"begin_fails_upload_continues",
               [](sim::Device &d) {
                 // Request 1 is the begin request. The status is scripted as well, so this case
                 // does not depend on what the model makes of an upload that was never begun.
                 d.at(1, Reply::fail());
                 d.on(kReqConfigStatus, Reply::with({1}));
                 d.on(kReqFifoRestartQuery, Reply::with({0}));
               },
               1, kNoRestart, kOnePause},
        Ending{"receiver_gone", [](sim::Device &d) { d.gone_from(1); }, 0, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Both rates in one process, each with its own image and the same code.
TEST(TwoLoaders, IndependentImagesSameRequests) {
  Loader a = fast(), b = slow();
  ASSERT_TRUE(a.init && b.init);
  EXPECT_NE(a.lib, b.lib);
  EXPECT_NE(a.image, b.image);
  // If the two files were equal, the comparisons below could not show a loader sending the wrong
  // image.
  EXPECT_NE(a.file, b.file);
  EXPECT_TRUE(std::equal(a.file.begin(), a.file.end(), a.image));
  EXPECT_TRUE(std::equal(b.file.begin(), b.file.end(), b.image));
  EXPECT_EQ(dlsym(a.lib, "varnel_image"), nullptr);  // the hidden name stays inside

  EXPECT_EQ(a.init(handle()), 1);
  // Copied, because the trace is cleared before the second loader runs.
  const std::vector<sim::Frame> first = rx().trace();
  rx().clear_trace();
  EXPECT_EQ(b.init(handle()), 1);
  const std::vector<sim::Frame> second = rx().trace();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    const sim::Setup &x = first[i].setup, &y = second[i].setup;
    // Only the setup fields are compared; the data differs by design and is checked against each
    // loader's own file below.
    ASSERT_TRUE(x.bmRequestType == y.bmRequestType && x.bRequest == y.bRequest &&
                x.wValue == y.wValue && x.wIndex == y.wIndex && x.wLength == y.wLength)
        << "request " << i + 1;
  }
  EXPECT_TRUE(uploaded(first) == a.file);
  EXPECT_TRUE(uploaded(second) == b.file);
}

// A host that linked one loader globally and loads the other still gets the
// second library's own image from it.
TEST(TwoLoaders, GlobalXilDataOfTheOtherRateIsNotSent) {
  // The global library has to be loaded first. The dynamic linker searches the global scope before
  // a library's own symbols, so a reference in the second one through the exported XilData would
  // bind to the first one's image.
  Loader a = fast(RTLD_NOW | RTLD_GLOBAL), b = slow();
  ASSERT_TRUE(a.init && b.init);
  EXPECT_EQ(b.init(handle()), 1);
  EXPECT_TRUE(uploaded(rx().trace()) == b.file);
}

// Finds the mapping that holds the address and reads its write flag. A line starts like
// 7f00a000-7f00b000 r--p: the hex read stops at the dash, which is taken as a char, and perms[1]
// is the w position. The end address is exclusive. An address in no mapping gives false, so it
// fails the test too.
bool read_only(const void *address) {
  std::ifstream maps("/proc/self/maps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  for (std::string line; std::getline(maps, line);) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::string perms;
    std::istringstream fields(line);
    fields >> std::hex >> from >> dash >> to >> perms;
    if (at >= from && at < to) return perms.size() >= 2 && perms[1] == '-';
  }
  return false;
}

TEST(TwoLoaders, XilDataIsAReadOnlyObjectOfTheImageSize) {
  for (Loader l : {fast(), slow()}) {
    ASSERT_TRUE(l.image);
    Dl_info info;
    void *entry = nullptr;
    // RTLD_DL_SYMENT makes dladdr1 return the ELF symbol entry, which carries the size and type
    // that plain dladdr leaves out. The size matters to a host that reads the symbol directly.
    ASSERT_NE(dladdr1(l.image, &info, &entry, RTLD_DL_SYMENT), 0);
    const auto *symbol = static_cast<const ElfW(Sym) *>(entry);
    ASSERT_NE(symbol, nullptr);
    EXPECT_STREQ(info.dli_sname, "XilData");
    EXPECT_EQ(symbol->st_size, kImageSize);
    EXPECT_EQ(ELF64_ST_TYPE(symbol->st_info), STT_OBJECT);
    EXPECT_TRUE(read_only(l.image));
    // The image covers more than fifty 4 KiB pages and could span several mappings, so the last
    // byte is checked as well as the first.
    EXPECT_TRUE(read_only(l.image + kImageSize - 1));
  }
}

TEST(FreeLibUsbDevice, ClosesTheHandleAndSendsNothing) {
  Loader l = slow();
  ASSERT_TRUE(l.free_device);
  l.free_device(handle());
  // Comparing the whole list means closed exactly once, and no other handle with it.
  EXPECT_EQ(rx().snapshot().closed_handles, std::vector<void *>{handle()});
  EXPECT_TRUE(rx().trace().empty());
}

}  // namespace
}  // namespace varnel::test
