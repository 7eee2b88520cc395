// SPDX-License-Identifier: MIT
#include "state_view.hpp"

#include "output.hpp"
#include "state_table.hpp"

namespace varnel::tool {

// Prints a heading and then one line for each entry of host::kStateObjects, looking up its address
// by name; a null address shows as not exported.
void print_state_table(varnel_host_receiver *receiver) {
  result("state block:");
  for (std::size_t i = 0; i < host::kStateObjectCount; ++i) {
    const auto &s = host::kStateObjects[i];
    const void *address = varnel_host_state_object(receiver, s.name);
    result("  %-26s %s", s.name,
           address ? host::format_value(s, address, false).c_str() : "(not exported)");
  }
}

}  // namespace varnel::tool
