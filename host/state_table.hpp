// SPDX-License-Identifier: MIT
// The receiver state block of the control library as the host tool sees it:
// every exported object by name and type, looked up with dlsym.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace varnel::host {

enum class Kind { F32, F64, I32, U32, I16, U16, U8, Bytes, Pointer };

struct StateObject {
  const char *name;
  Kind kind;
  std::size_t count;  // elements, for Bytes
};

extern const StateObject kStateObjects[];
extern const std::size_t kStateObjectCount;

// An object's value read from the library's copy, whatever its alignment.
template <typename T>
T load(const void *address) {
  T value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

// One object's value as text: for the table (hex beside codes) or as JSON.
std::string format_value(const StateObject &object, const void *address, bool json);

}  // namespace varnel::host
