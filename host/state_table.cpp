// SPDX-License-Identifier: MIT
#include "state_table.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "libraries.hpp"
#include "state_objects.hpp"
#include "varnel_hw_ctrl.h"

namespace varnel::host {

namespace {

// The table entry of an object of type T, which is what the control library's
// header declares it as.
template <typename T>
constexpr StateObject describe(const char *name) {
  using Element = std::remove_extent_t<T>;
  // For a byte table declared uint8_t[32] this gives 32; a scalar counts as 1.
  constexpr std::size_t count = std::is_array_v<T> ? std::extent_v<T> : 1;
  if constexpr (std::is_array_v<T>) {
    // remove_extent strips one dimension only, so a two-dimensional table stops the build here as
    // well.
    static_assert(std::is_same_v<Element, std::uint8_t>, "only byte tables are arrays");
    return {name, Kind::Bytes, count};
  } else if constexpr (std::is_pointer_v<T>) {
    return {name, Kind::Pointer, 1};
  } else if constexpr (std::is_same_v<T, float>) {
    return {name, Kind::F32, 1};
  } else if constexpr (std::is_same_v<T, double>) {
    return {name, Kind::F64, 1};
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return {name, Kind::I32, 1};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {name, Kind::U32, 1};
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return {name, Kind::I16, 1};
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return {name, Kind::U16, 1};
  } else {
    // The condition depends on T, so it is checked only when an object reaches this branch: a type
    // without a Kind fails the build instead of being printed wrongly.
    static_assert(std::is_same_v<T, std::uint8_t>, "a state object of a type the table lacks");
    return {name, Kind::U8, 1};
  }
}

}  // namespace

// Types from the header, names and order from the state-object list; decltype
// only reads the declarations, so the tool does not link the library.
const StateObject kStateObjects[] = {
#define VARNEL_DESCRIBE(name, ...) describe<std::remove_reference_t<decltype(::name)>>(#name),
    VARNEL_STATE_OBJECTS(VARNEL_DESCRIBE)
#undef VARNEL_DESCRIBE
};
const std::size_t kStateObjectCount = sizeof kStateObjects / sizeof kStateObjects[0];

// Beside the table, in its order; here rather than with the loading, so the
// JSON writer is linked and fuzzed without the rest of the tool.
const void *StateBlock::address(std::size_t index) const {
  // Expanded from the same list as kStateObjects, so index i here is the address of the object
  // that kStateObjects[i] describes. An index past the end gives null.
  const void *const addresses[] = {
#define VARNEL_STATE_ADDRESS(name, ...) name,
      VARNEL_STATE_OBJECTS(VARNEL_STATE_ADDRESS)
#undef VARNEL_STATE_ADDRESS
  };
  return index < std::size(addresses) ? addresses[index] : nullptr;
}

namespace {

std::string real(double value, int digits, bool json) {
  // JSON has no spelling for NaN or infinity; the plain table prints them as printf does.
  if (json && !std::isfinite(value)) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// hex_digits is the type's width in hex digits, 0 for decimal only. The mask cuts the sign
// extension of a negative value: an int16_t of -2 with 4 digits prints as -2 (0xFFFE), not with
// sixteen digits. It must stay below 16, or the shift would reach the full 64 bits.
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
      // Nine significant digits bring a single back exactly when read again; a double needs the 17
      // below.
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
    case Kind::Bytes: {
      // The bytes 1 and 255 become [1,255] in JSON and 01 FF in the table. The separator goes
      // before each byte but the first, so none trails.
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
    case Kind::Pointer: {
      char text[32];
      const auto bits = reinterpret_cast<std::uintptr_t>(load<void *>(a));
      // Quoted in JSON, which has no hexadecimal numbers.
      std::snprintf(text, sizeof text, json ? "\"0x%jx\"" : "0x%jx",
                    static_cast<std::uintmax_t>(bits));
      return text;
    }
  }
  // Reached only by a kind outside the enumeration, since each enumerator returns above.
  return "?";
}

}  // namespace varnel::host
