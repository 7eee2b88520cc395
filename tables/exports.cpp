// SPDX-License-Identifier: MIT
// The names the libraries export, from their lists.
#include "loader_operations.hpp"
#include "operations.hpp"
#include "state_objects.hpp"
#include "tables.hpp"

namespace varnel::tables {

namespace {

// The separator goes in only before a second or later name, so a and b give "a;", a newline, four
// spaces and "b;". The first name takes its indentation from the template.
void add(std::string *out, const char *name) {
  *out += (out->empty() ? "" : "\n    ") + std::string(name) + ";";
}

}  // namespace

#define VARNEL_EXPORT(name, ...) add(&out, #name);

std::string control_export_names() {
  std::string out;
  VARNEL_OPERATIONS(VARNEL_EXPORT)
  VARNEL_STATE_OBJECTS(VARNEL_EXPORT)
  return out;
}

std::string loader_export_names() {
  std::string out;
  VARNEL_LOADER_OPERATIONS(VARNEL_EXPORT)
  return out;
}

#undef VARNEL_EXPORT

// Unlike the export lists, each name here ends its own line, the last one included.
#define VARNEL_FUNCTION(name, ...) out += #name "\n";

std::string function_names() {
  std::string out;
  VARNEL_OPERATIONS(VARNEL_FUNCTION)
  VARNEL_LOADER_OPERATIONS(VARNEL_FUNCTION)
  return out;
}

#undef VARNEL_FUNCTION

}  // namespace varnel::tables
