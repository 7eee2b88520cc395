// SPDX-License-Identifier: MIT
// The receiver state block as a freshly loaded library presents it.
#include <dlfcn.h>

#include <cstring>

#include "support.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::test {
namespace {

// Compares the control library's exported data objects with what hosts link against. Each table
// row carries an object's name, its address and size as this program sees them, and the promised
// width; one parameterised test runs over the rows and looks each name up through the dynamic
// linker. Contents are compared with zero bytes, so the block must still be untouched when a case
// runs. The two register vectors start non-zero and are checked separately by value.
struct Object {
  const char *name;
  const void *address;
  std::size_t size;
  std::size_t width;  // the width hosts are promised
  friend void PrintTo(const Object &o, std::ostream *os) { *os << o.name; }
};

// The size comes from the header's declaration and the width is typed by hand, so a type changed
// in the header shows up as a mismatch.
#define OBJ(n, w) \
  Object { #n, &n, sizeof n, w }
// Pointer rows follow the build: 8 bytes on a 64-bit target, 4 on a 32-bit one.
const std::size_t kPtr = sizeof(void *);

// Every object of the block with the width (in bytes) hosts link against.
const Object kZeroObjects[] = {
    OBJ(hwVersion, 4),
    OBJ(fwUSBversion, 4),
    OBJ(IsOpenedHw, 4),
    OBJ(UsbStatus, 4),
    OBJ(freqSamplingXil, 4),
    OBJ(freqSamplingXiloffset, 4),
    OBJ(freqSamplingXilcorr, 4),
    OBJ(uSampleFrequencyCorr, 4),
    OBJ(tuningWord, 4),
    OBJ(tuningWordHex, 4),
    OBJ(tuningWordTmp, 4),
    OBJ(cntTune, 1),
    OBJ(idxTune, 1),
    OBJ(twLS, 2),
    OBJ(twMS, 2),
    OBJ(globalOffsetLevel_dB, 8),
    OBJ(refOffsetLevel_dB, 8),
    OBJ(lp30MOffsetLevel_dB, 8),
    OBJ(attenOffsetLevel_dB, 8),
    OBJ(offsetLevel, 8),
    OBJ(hwConfigurationCode, 1),
    OBJ(filter_code, 2),
    OBJ(swapIQchannels, 4),
    OBJ(index_code, 8),
    OBJ(index_code_n, 8),
    OBJ(indexADS4142_45, 15),
    OBJ(registerADS4142_45, 15),
    OBJ(enableLOoffset, 4),
    OBJ(NormFactor, 4),
    OBJ(hwStatusFlags, 1),
    OBJ(RunUsbIoFlag, 4),
    OBJ(nEndpoint, 4),
    OBJ(nTimeout, 4),
    OBJ(max_packet_size, 4),
    OBJ(BytesRead, 4),
    OBJ(m_recv_samples_per_packet, 4),
    OBJ(m_nSamplesReceived, 4),
    OBJ(m_nOverflows, 4),
    OBJ(m_bRunning, 4),
    OBJ(m_nBufferSize, 4),
    OBJ(m_nBufferStart, 4),
    OBJ(m_nBufferItems, 4),
    OBJ(m_pUSBBuffer, kPtr),
    OBJ(m_bBuffering, 4),
    OBJ(m_nReadLength, 4),
    OBJ(m_nBufferMultiplier, 4),
    OBJ(m_bUseBuffer, 4),
    OBJ(m_fBufferLevel, 4),
    OBJ(m_nReadPacketCount, 4),
    OBJ(m_nBufferOverflowCount, 4),
    OBJ(m_nBufferUnderrunCount, 4),
    OBJ(m_verbose, 4),
    OBJ(devs, kPtr),
    OBJ(dev_handle, kPtr),
    OBJ(ctx, kPtr),
};
#undef OBJ

class StateObject : public ::testing::TestWithParam<Object> {};

// Each object is exported under its plain name, has its width and starts at 0.
TEST_P(StateObject, ExportedWithItsWidthAndZero) {
  const Object &o = GetParam();
  // A hidden or mangled symbol gives null here, and a second definition elsewhere in the process
  // gives another address.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, o.name), o.address);
  EXPECT_EQ(o.size, o.width);
  std::vector<unsigned char> zero(o.size, 0);
  // Comparing bytes lets one check serve integers, doubles, pointers and arrays alike.
  EXPECT_EQ(std::memcmp(o.address, zero.data(), o.size), 0);
}

INSTANTIATE_TEST_SUITE_P(FreshlyLoaded, StateObject, ::testing::ValuesIn(kZeroObjects),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(StateBlock, RegisterVectorsHoldTheirSixPairs) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "RegAddrVect"), static_cast<void *>(RegAddrVect));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "RegValueVect"), static_cast<void *>(RegValueVect));
  // Order matters, because entries pair up by index: entry 2 is 0x3D with 0x20.
  EXPECT_EQ(std::vector<int>(RegAddrVect, RegAddrVect + 6),
            (std::vector<int>{0x25, 0x42, 0x3D, 0x3F, 0x40, 0x4A}));
  EXPECT_EQ(std::vector<int>(RegValueVect, RegValueVect + 6),
            (std::vector<int>{0x00, 0x08, 0x20, 0x1F, 0xFC, 0x00}));
}

}  // namespace
}  // namespace varnel::test
