// SPDX-License-Identifier: MIT
// The tables made from the receiver's description (protocol/), the control
// library's operations and state list and the loader's operations: each is
// the text of one generated file, or of the part of one that is generated.
#pragma once

#include <string>

namespace varnel::tables {

// The names the control library exports, operations first, then the state
// block: one "name;" a line, indented for the version script's global list.
std::string control_export_names();

// The operations a loader library exports, the same way (its image is
// named in its template).
std::string loader_export_names();

// The functions of both libraries, one a line: each has its page in the API
// reference.
std::string function_names();

// The dissector's catalogue, a Lua table named catalogue. Empty after a
// message on standard error when protocol/ holds something it cannot show.
std::string lua_catalogue();

// python/varnel/_declarations.py. Empty after a message on standard error
// when a name or type has no Python form.
std::string python_declarations();

}  // namespace varnel::tables
