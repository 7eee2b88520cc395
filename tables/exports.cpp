// SPDX-License-Identifier: MIT
// The control library's exported names, from its two lists.
#include "operations.hpp"
#include "state_objects.hpp"
#include "tables.hpp"

namespace varnel::tables {

std::string export_names() {
  std::string out;
  const auto add = [&out](const char *name) {
    out += (out.empty() ? "" : "\n    ") + std::string(name) + ";";
  };
#define VARNEL_EXPORT(name, ...) add(#name);
  VARNEL_OPERATIONS(VARNEL_EXPORT)
  VARNEL_STATE_OBJECTS(VARNEL_EXPORT)
#undef VARNEL_EXPORT
  return out;
}

}  // namespace varnel::tables
