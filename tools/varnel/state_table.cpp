/*
 * Lists the control library's state objects with the kind and element count of each, and turns the
 * raw memory of one into text. format_value() goes by the kind, reads a number through load() and
 * passes it to real() or integer(); byte arrays and pointers it formats itself. The caller
 * supplies the address, which must hold an object of the kind and count in the table entry, since
 * nothing here can check it. With json set the text is a JSON value, otherwise it is meant for
 * reading and may add hexadecimal.
 */
#include "state_table.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace varnel::tool {

// In the order of the control library's header.
const StateObject kStateObjects[] = {
    {"hwVersion", Kind::F32, 1},
    {"fwUSBversion", Kind::F32, 1},
    {"IsOpenedHw", Kind::I32, 1},
    {"UsbStatus", Kind::I32, 1},
    {"freqSamplingXil", Kind::U32, 1},
    {"freqSamplingXiloffset", Kind::I32, 1},
    {"freqSamplingXilcorr", Kind::U32, 1},
    {"uSampleFrequencyCorr", Kind::U32, 1},
    {"tuningWord", Kind::U32, 1},
    {"tuningWordHex", Kind::U32, 1},
    {"tuningWordTmp", Kind::U32, 1},
    {"cntTune", Kind::U8, 1},
    {"idxTune", Kind::U8, 1},
    {"twLS", Kind::U16, 1},
    {"twMS", Kind::U16, 1},
    {"globalOffsetLevel_dB", Kind::F64, 1},
    {"refOffsetLevel_dB", Kind::F64, 1},
    {"lp30MOffsetLevel_dB", Kind::F64, 1},
    {"attenOffsetLevel_dB", Kind::F64, 1},
    {"offsetLevel", Kind::F64, 1},
    {"hwConfigurationCode", Kind::U8, 1},
    {"filter_code", Kind::I16, 1},
    {"swapIQchannels", Kind::I32, 1},
    {"index_code", Kind::Bytes, 8},
    {"index_code_n", Kind::Bytes, 8},
    {"indexADS4142_45", Kind::Bytes, 15},
    {"registerADS4142_45", Kind::Bytes, 15},
    {"RegAddrVect", Kind::Bytes, 6},
    {"RegValueVect", Kind::Bytes, 6},
    {"enableLOoffset", Kind::I32, 1},
    {"NormFactor", Kind::F32, 1},
    {"hwStatusFlags", Kind::U8, 1},
    {"RunUsbIoFlag", Kind::I32, 1},
    {"nEndpoint", Kind::I32, 1},
    {"nTimeout", Kind::I32, 1},
    {"max_packet_size", Kind::I32, 1},
    {"BytesRead", Kind::I32, 1},
    {"m_recv_samples_per_packet", Kind::I32, 1},
    {"m_nSamplesReceived", Kind::I32, 1},
    {"m_nOverflows", Kind::I32, 1},
    {"m_bRunning", Kind::I32, 1},
    {"m_nBufferSize", Kind::I32, 1},
    {"m_nBufferStart", Kind::I32, 1},
    {"m_nBufferItems", Kind::I32, 1},
    {"m_pUSBBuffer", Kind::Pointer, 1},
    {"m_bBuffering", Kind::I32, 1},
    {"m_nReadLength", Kind::I32, 1},
    {"m_nBufferMultiplier", Kind::I32, 1},
    {"m_bUseBuffer", Kind::I32, 1},
    {"m_fBufferLevel", Kind::F32, 1},
    {"m_nReadPacketCount", Kind::I32, 1},
    {"m_nBufferOverflowCount", Kind::I32, 1},
    {"m_nBufferUnderrunCount", Kind::I32, 1},
    {"m_verbose", Kind::I32, 1},
    {"devs", Kind::Pointer, 1},
    {"dev_handle", Kind::Pointer, 1},
    {"ctx", Kind::Pointer, 1},
};
const std::size_t kStateObjectCount = sizeof kStateObjects / sizeof kStateObjects[0];
// Stops the build when an entry is added or dropped without this number being changed too.
static_assert(sizeof kStateObjects / sizeof kStateObjects[0] == 57);

namespace {

// Copying the bytes avoids any demand on the alignment or declared type of the memory. T must be
// trivially copyable.
template <typename T>
T load(const void *address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

// The callers pass 9 digits for float and 17 for double, enough to read back the same value; a
// float 0.1 therefore shows as 0.100000001. JSON has no infinity or NaN, so these become null.
std::string real(double value, int digits, bool json) {
  if (json && !std::isfinite(value)) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// The mask cuts the sign extension down to the object's own width: a 16-bit -2 with 4 digits gives
// "-2 (0xFFFE)". hex_digits must stay below 16, as a shift by 64 bits is undefined; 0 means
// decimal only.
std::string integer(long long value, bool json, int hex_digits) {
  char text[48];
  if (json || hex_digits == 0)
    std::snprintf(text, sizeof text, "%lld", value);
  else
    std::snprintf(text, sizeof text, "%lld (0x%0*llX)", value, hex_digits,
                  static_cast<unsigned long long>(value) & ((1ULL << (4 * hex_digits)) - 1));
  return text;
}

}  // namespace

std::string format_value(const StateObject &o, const void *a, bool json) {
  switch (o.kind) {
    case Kind::F32:
      return real(load<float>(a), 9, json);
    case Kind::F64:
      return real(load<double>(a), 17, json);
    case Kind::I32:
      return integer(load<std::int32_t>(a), json, 0);
    case Kind::U32:
      return integer(load<std::uint32_t>(a), json, 8);
    case Kind::I16:
      return integer(load<std::int16_t>(a), json, 4);
    case Kind::U16:
      return integer(load<std::uint16_t>(a), json, 4);
    case Kind::U8:
      return integer(load<std::uint8_t>(a), json, 2);
    // The bytes 1 and 255 give "[1,255]" in JSON and "01 FF" otherwise. The separator goes before
    // each byte but the first.
    case Kind::Bytes: {
      std::string out = json ? "[" : "";
      for (std::size_t i = 0; i < o.count; ++i) {
        char text[8];
        const unsigned byte = static_cast<const std::uint8_t *>(a)[i];
        std::snprintf(text, sizeof text, json ? "%s%u" : "%s%02X", i ? (json ? "," : " ") : "",
                      byte);
        out += text;
      }
      return json ? out + "]" : out;
    }
    // Shows the pointer stored at the address, not the address itself. JSON has no hexadecimal
    // numbers, so there it is a quoted string.
    case Kind::Pointer: {
      char text[32];
      const auto bits = reinterpret_cast<std::uintptr_t>(load<void *>(a));
      std::snprintf(text, sizeof text, json ? "\"0x%jx\"" : "0x%jx",
                    static_cast<std::uintmax_t>(bits));
      return text;
    }
  }
  // Reached only by a kind outside the cases above.
  return "?";
}

}  // namespace varnel::tool
