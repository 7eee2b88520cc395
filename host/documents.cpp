// SPDX-License-Identifier: MIT
#include "documents.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state_table.hpp"

namespace varnel::host {

// Builds the JSON for a receiver and for the state block, and writes documents as text. state_json
// walks the kStateObjects table, gets each address from the block and lets value_of read it by its
// kind. Non-finite numbers become null because JSON cannot express them. A float passes through
// its shortest decimal text into a double, so 1.05f prints as 1.05 and not with the digits of its
// widened value.
Json shortest(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

namespace {

Json real(double value) { return std::isfinite(value) ? Json(value) : nullptr; }

// The address must not be null and must fit the object's kind and count; state_json deals with a
// null address itself.
Json value_of(const StateObject &o, const void *a) {
  switch (o.kind) {
    case Kind::F32:
      return shortest(load<float>(a));
    case Kind::F64:
      return real(load<double>(a));
    case Kind::I32:
      return load<std::int32_t>(a);
    case Kind::U32:
      return load<std::uint32_t>(a);
    case Kind::I16:
      return load<std::int16_t>(a);
    case Kind::U16:
      return load<std::uint16_t>(a);
    case Kind::U8:
      return load<std::uint8_t>(a);
    case Kind::Bytes: {
      // Starts as an array, so that a count of 0 gives [] and not null.
      Json bytes = Json::array();
      for (std::size_t i = 0; i < o.count; ++i)
        bytes.push_back(static_cast<const std::uint8_t *>(a)[i]);
      return bytes;
    }
    case Kind::Pointer: {
      char text[32];
      // A stored null pointer still gives a string, unlike an object without an address, which is
      // null.
      std::snprintf(text, sizeof text, "0x%jx",
                    static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(load<void *>(a))));
      return text;
    }
  }
  return nullptr;
}

Json text_or_null(const std::optional<std::string> &s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json receiver_json(const ListedReceiver &r) {
  char vid[8], pid[8];
  std::snprintf(vid, sizeof vid, "%04x", r.vid);
  std::snprintf(pid, sizeof pid, "%04x", r.pid);
  return {{"bus", r.bus},
          {"address", r.address},
          {"path", r.path},
          {"vid", vid},
          {"pid", pid},
          {"serial", text_or_null(r.serial)},
          {"manufacturer", text_or_null(r.manufacturer)},
          {"product", text_or_null(r.product)},
          {"access", r.access}};
}

Json state_json(const StateBlock &block) {
  Json state = Json::object();
  for (std::size_t i = 0; i < kStateObjectCount; ++i) {
    const StateObject &s = kStateObjects[i];
    const void *address = block.address(i);
    // The key is kept even without an address.
    state[s.name] = address ? value_of(s, address) : Json(nullptr);
  }
  return state;
}

std::string dump(const Json &document) {
  // The library's default handler would throw on invalid UTF-8.
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace varnel::host
