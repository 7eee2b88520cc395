// SPDX-License-Identifier: MIT
// Each loader library's operations, in the order of its public header, which
// declares each one; the export list (exports.map) and the Python package's
// declarations are made from it by the tables program (tables/). The image
// XilData, which has no size a host can declare, is named in exports.map.in.
#pragma once

// clang-format off
#define VARNEL_LOADER_OPERATIONS(X) \
  X(varnel_hw_init) \
  X(FreeLibUsbDevice)
// clang-format on
