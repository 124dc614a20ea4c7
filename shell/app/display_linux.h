// The connection to the display, opened with the program's identifier as its
// program name and window class (WM_CLASS on X11, the application id on
// Wayland), so that desktops match its windows to the installed desktop
// entry and icon.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace vendoria::app {

// False when no display can be opened. Safe to call again.
inline bool OpenDisplay(std::string_view identifier) {
  const std::string id(identifier);
  g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  gdk_set_program_class(id.c_str());
  return true;
}

}  // namespace vendoria::app
