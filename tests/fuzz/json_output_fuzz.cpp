// SPDX-License-Identifier: MIT
// The tool's JSON writer on any values: receivers with strings of any bytes,
// the state block with any bits, and documents of any shape. Every document
// written must parse, and hold the numbers and the valid text it was given.
#include <cmath>
#include <cstring>

#include "documents.hpp"
#include "fuzz_support.hpp"
#include "state_objects.hpp"
#include "state_table.hpp"

namespace {

using varnel::fuzz::Input;
using varnel::fuzz::violated;
using namespace varnel::host;

// Writes the document with the tool's own dump() and reads it back with nlohmann's parser, so the
// callers compare what a consumer would see rather than the tree they built. The catch needs no
// return because violated() never comes back.
nlohmann::json parsed(const Json &document) {
  const std::string text = dump(document);
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception &e) {
    violated(std::string("a document that does not parse: ") + e.what());
  }
}

// nlohmann's strict writer takes valid UTF-8 only.
bool valid_utf8(const std::string &text) {
  // The written text is thrown away; only whether dump() throws counts.
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception &) {
    return false;
  }
}

std::optional<std::string> maybe_text(Input &in) {
  const std::uint8_t length = in.byte();
  // 0xFF means no string at all; any other byte gives a length of 0 to 63, so 0x41 (65) asks for 1
  // byte. An exhausted input reads as 0 and gives an empty string, not an absent one.
  if (length == 0xFF) return std::nullopt;
  return in.text(length % 64);
}

void expect_text(const nlohmann::json &value, const std::optional<std::string> &given,
                 const char *key) {
  if (!given) {
    if (!value.is_null()) violated(std::string(key) + " given none, written as a value");
    return;
  }
  if (!value.is_string()) violated(std::string(key) + " not written as a string");
  // Bytes that are not valid UTF-8 cannot appear unchanged in JSON, so for them only the string
  // type is held.
  if (valid_utf8(*given) && value.get<std::string>() != *given)
    violated(std::string(key) + " changed on the way");
}

void receiver(Input &in) {
  ListedReceiver r;
  r.bus = static_cast<int>(in.u32());
  r.address = static_cast<int>(in.u32());
  r.vid = in.u16();
  r.pid = in.u16();
  r.path = in.text(in.byte() % 32);
  r.serial = maybe_text(in);
  r.manufacturer = maybe_text(in);
  r.product = maybe_text(in);
  r.access = in.text(in.byte() % 32);
  const nlohmann::json j = parsed(receiver_json(r));
  if (j.at("bus") != r.bus || j.at("address") != r.address) violated("bus or address changed");
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04x:%04x", r.vid, r.pid);
  // The IDs must be four lower-case hex digits with leading zeros: 0x4b4 has to read "04b4".
  if (j.at("vid").get<std::string>() + ":" + j.at("pid").get<std::string>() != ids)
    violated("IDs changed");
  // Path and access always hold a string here, perhaps an empty one, so null is refused for them.
  expect_text(j.at("path"), r.path, "path");
  expect_text(j.at("serial"), r.serial, "serial");
  expect_text(j.at("manufacturer"), r.manufacturer, "manufacturer");
  expect_text(j.at("product"), r.product, "product");
  expect_text(j.at("access"), r.access, "access");
}

// How many input bytes fill one state object; this must match the object's real width, since
// state() copies that many over it.
std::size_t bytes_of(const StateObject &o) {
  switch (o.kind) {
    case Kind::F64:
      return 8;
    case Kind::F32:
    case Kind::I32:
    case Kind::U32:
      return 4;
    case Kind::I16:
    case Kind::U16:
      return 2;
    case Kind::U8:
      return 1;
    case Kind::Bytes:
      return o.count;
    case Kind::Pointer:
      return sizeof(void *);
  }
  return 0;
}

// The state block of this process (its objects are linked in), bound as the
// tool binds the library's, set to the input's bits, then written.
void state(Input &in) {
  StateBlock block;
// The block points at this process's own globals, so the copies below write straight into them.
#define VARNEL_BIND(name, ...) block.name = &::name;
  VARNEL_STATE_OBJECTS(VARNEL_BIND)
#undef VARNEL_BIND
  for (std::size_t i = 0; i < kStateObjectCount; ++i) {
    void *address = const_cast<void *>(block.address(i));
    if (!address) violated(std::string("no state object ") + kStateObjects[i].name);
    const std::string bits = in.text(bytes_of(kStateObjects[i]));
    // The length is that of the string, not of the object: text() returns fewer bytes once the
    // input runs out, and reading the full width would pass its end.
    std::memcpy(address, bits.data(), bits.size());
  }
  const nlohmann::json j = parsed(state_json(block));
  for (std::size_t i = 0; i < kStateObjectCount; ++i) {
    const StateObject &o = kStateObjects[i];
    const void *address = block.address(i);
    const nlohmann::json &v = j.at(o.name);
    // The state table's own JSON form of the value says the same.
    nlohmann::json fragment;
    try {
      fragment = nlohmann::json::parse(format_value(o, address, true));
    } catch (const nlohmann::json::exception &e) {
      violated(std::string(o.name) + ": the table's JSON form does not parse: " + e.what());
    }
    // Two decimal forms of one float can differ as doubles, such as 0.1 and 0.10000000149011612,
    // so F32 values are compared after narrowing to float.
    const bool same = o.kind == Kind::F32 && v.is_number() && fragment.is_number()
                          ? v.get<float>() == fragment.get<float>()
                          : v == fragment;
    if (!same)
      violated(std::string(o.name) + " written as " + v.dump() + " and " + fragment.dump());
    (void)format_value(o, address, false);
    // The value is now held against memory itself, for floating-point and 32-bit integer kinds;
    // the others rest on the comparison above.
    if (o.kind == Kind::F64 || o.kind == Kind::F32) {
      const double d = o.kind == Kind::F64 ? load<double>(address) : load<float>(address);
      // NaN and the infinities have no JSON number and must be null. Widening a float to double is
      // exact, so one d serves both kinds.
      if (!std::isfinite(d) ? !v.is_null()
                            : !v.is_number() || (o.kind == Kind::F64 ? v.get<double>() != d
                                                                     : v.get<float>() != d))
        violated(std::string(o.name) + " written as " + v.dump());
    } else if (o.kind == Kind::I32 && v != load<std::int32_t>(address)) {
      violated(std::string(o.name) + " written as " + v.dump());
    } else if (o.kind == Kind::U32 && v != load<std::uint32_t>(address)) {
      violated(std::string(o.name) + " written as " + v.dump());
    }
  }
}

// A document of any shape, strings and keys of any bytes.
Json any(Input &in, int depth) {
  switch (in.byte() % 8) {
    case 0:
      return nullptr;
    case 1:
      return in.byte() & 1;
    case 2:
      return static_cast<std::int64_t>(in.u64());
    case 3: {
      const std::uint64_t bits = in.u64();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    case 4: {
      const std::uint32_t bits = in.u32();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return shortest(f);
    }
    case 5:
      return in.text(in.byte() % 64);
    case 6: {
      Json a = Json::array();
      // The count is 0 to 4 (a byte of 14 gives 4), and at depth 0 the container stays empty,
      // which bounds the recursion.
      for (int n = in.byte() % 5; n > 0 && depth > 0; --n) a.push_back(any(in, depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (int n = in.byte() % 5; n > 0 && depth > 0; --n) {
        // The key is taken before the value, in its own statement, to fix the order of reads. A
        // repeated key replaces the earlier value.
        const std::string key = in.text(in.byte() % 16);
        o[key] = any(in, depth - 1);
      }
      return o;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Input in(data, size);
  // The first byte picks the check, so 6 selects the single float; an empty input reads as 0 and
  // checks a receiver with empty strings.
  switch (in.byte() % 4) {
    case 0:
      receiver(in);
      break;
    case 1:
      state(in);
      break;
    case 2: {
      const std::uint32_t bits = in.u32();
      float f;
      std::memcpy(&f, &bits, sizeof f);
      const nlohmann::json j = parsed(Json::array({shortest(f)}));
      if (std::isfinite(f) ? j[0].get<float>() != f : !j[0].is_null())
        violated("a float not written in a form that reads back as itself: " + j.dump());
      break;
    }
    default:
      // Only parsing is checked here; the values read back are not compared.
      parsed(any(in, 4));
      break;
  }
  return 0;
}
