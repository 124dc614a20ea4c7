// Owning pointers to GLib objects: the reference is dropped with the pointer.
#pragma once

#include <glib-object.h>

#include <memory>

namespace vendoria::app {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace vendoria::app
