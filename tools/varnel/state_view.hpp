// SPDX-License-Identifier: MIT
// The control library's state objects as the tool reads them, through the
// host library, with the type the public header declares each with.
#pragma once

#include <cstring>
#include <type_traits>

#include "varnel_host.h"
#include "varnel_hw_ctrl.h"

namespace varnel::tool {

template <typename T>
T state_value(varnel_host_receiver *receiver, const char *name) {
  T value{};
  if (const void *address = varnel_host_state_object(receiver, name))
    std::memcpy(&value, address, sizeof value);
  return value;
}

// The table of every object, one line each ("state" without --json).
void print_state_table(varnel_host_receiver *receiver);

}  // namespace varnel::tool

// The object `name` of the receiver's control library, by its declared type.
#define VARNEL_STATE(receiver, name) \
  ::varnel::tool::state_value<std::remove_reference_t<decltype(::name)>>(receiver, #name)
