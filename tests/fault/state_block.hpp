// SPDX-License-Identifier: MIT
// The whole receiver state block as one value: taken from the library, put
// back into it, and compared object by object (bit for bit, so NaN levels
// compare as themselves).
#pragma once

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "state_objects.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::fault {

struct State {
#define VARNEL_MEMBER(name, ...) std::remove_reference_t<decltype(::name)> name;
  VARNEL_STATE_OBJECTS(VARNEL_MEMBER)
#undef VARNEL_MEMBER

  static State current() {
    State s;
#define VARNEL_TAKE(name, ...) std::memcpy(&s.name, &::name, sizeof ::name);
    VARNEL_STATE_OBJECTS(VARNEL_TAKE)
#undef VARNEL_TAKE
    return s;
  }

  void install() const {
#define VARNEL_PUT(name, ...) std::memcpy(&::name, &name, sizeof ::name);
    VARNEL_STATE_OBJECTS(VARNEL_PUT)
#undef VARNEL_PUT
  }

  // Names of the objects in which the two differ.
  std::vector<std::string> differences(const State &other) const {
    std::vector<std::string> out;
#define VARNEL_COMPARE(name, ...) \
  if (std::memcmp(&name, &other.name, sizeof name) != 0) out.push_back(#name);
    VARNEL_STATE_OBJECTS(VARNEL_COMPARE)
#undef VARNEL_COMPARE
    return out;
  }
};

// A block in which every object holds a value no operation produces, so any
// write shows. Byte tables get a pattern, the levels distinct dB values.
inline State marked_state() {
  State s;
  std::memset(static_cast<void *>(&s), 0, sizeof s);
  s.hwVersion = 9.5f;
  s.fwUSBversion = 8.25f;
  s.IsOpenedHw = 7;
  s.UsbStatus = 0x12345678;
  s.freqSamplingXil = 61440000;
  s.freqSamplingXiloffset = 777;
  s.freqSamplingXilcorr = 11111;
  s.uSampleFrequencyCorr = 22222;
  s.tuningWord = 33333;
  s.tuningWordHex = 44444;
  s.tuningWordTmp = 55555;
  s.cntTune = 66;
  s.idxTune = 77;
  s.twLS = 0x1357;
  s.twMS = 0x2468;
  s.globalOffsetLevel_dB = 1.5;
  s.refOffsetLevel_dB = 2.25;
  s.lp30MOffsetLevel_dB = -3.0;
  s.attenOffsetLevel_dB = 4.5;
  s.offsetLevel = 123.0;
  s.hwConfigurationCode = 0x80;
  s.filter_code = 0x3C3C;
  s.swapIQchannels = 5;
  std::memset(s.index_code, 0xA5, sizeof s.index_code);
  std::memset(s.index_code_n, 0x5A, sizeof s.index_code_n);
  std::memset(s.indexADS4142_45, 0xA6, sizeof s.indexADS4142_45);
  std::memset(s.registerADS4142_45, 0x6A, sizeof s.registerADS4142_45);
  std::memcpy(s.RegAddrVect, "\x25\x42\x3D\x3F\x40\x4A", 6);
  std::memcpy(s.RegValueVect, "\x00\x08\x20\x1F\xFC\x00", 6);
  s.enableLOoffset = 101;
  s.NormFactor = 0.75f;
  s.hwStatusFlags = 0x42;
  s.m_nBufferSize = 4096;
  s.m_verbose = 1;
  return s;
}

}  // namespace varnel::fault
