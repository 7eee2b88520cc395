// SPDX-License-Identifier: MIT
// Each loader library's operations, in the order of its public header, which
// declares each one; the Python package's declarations are made from this
// list by the tables program (tables/). The image XilData has no size a host
// can declare and is not listed.
#pragma once

// clang-format off
#define VARNEL_LOADER_OPERATIONS(X) \
  X(varnel_hw_init) \
  X(FreeLibUsbDevice)
// clang-format on
