// SPDX-License-Identifier: MIT
// The JSON documents (list, info, state), made with nlohmann::json:
// the receiver's strings may hold any byte and come out escaped and valid.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "libraries.hpp"
#include "listing.hpp"

namespace varnel::host {

// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

// A receiver with the keys "bus", "address", "path", "vid", "pid" (four
// lower-case hex digits), "serial", "manufacturer", "product" (null when the
// receiver gives none) and "access".
Json receiver_json(const ListedReceiver &r);

// Every object of the state block by name, read from the bound library;
// a non-finite number is null, a pointer a "0x..." string.
Json state_json(const StateBlock &block);

// A single-precision value in its shortest decimal form (1.05, not
// 1.0499999523...); null when not finite.
Json shortest(float value);

// The document as text; bytes that are not UTF-8 become U+FFFD.
std::string dump(const Json &document);

}  // namespace varnel::host
