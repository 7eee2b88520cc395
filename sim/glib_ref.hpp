// SPDX-License-Identifier: MIT
// Owning holders for the GLib objects umockdev hands out: the reference goes
// when the holder does, on every way out of a handler.
#pragma once

#include <glib-object.h>

#include <memory>

namespace varnel::sim {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

}  // namespace varnel::sim
