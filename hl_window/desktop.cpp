#include "hl_window/desktop.hpp"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace hl_window {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool names_desktop(const std::optional<std::string>& desktops, const std::string& name) {
  if (!desktops) return false;
  std::istringstream list(*desktops);
  std::string desktop;
  while (std::getline(list, desktop, ':')) {
    if (lower(desktop) == name) return true;
  }
  return false;
}

}  // namespace

const char* const kSupportedDesktops =
    "the window in use can be read on X11 desktops, on GNOME and KDE Plasma (X11 and Wayland), "
    "on Wayland compositors with the wlroots foreign-toplevel protocol (sway, Hyprland, river, "
    "labwc), and on Windows and macOS";

WindowSourceChoice choose_window_source(const hl_input::SessionEnvironment& environment) {
  if (hl_input::is_wayland_session(environment)) {
    if (names_desktop(environment.current_desktop, "gnome")) {
      return {WindowSourceKind::kGnomeShell, "Wayland session, GNOME Shell extension"};
    }
    if (names_desktop(environment.current_desktop, "kde")) {
      return {WindowSourceKind::kKwin, "Wayland session, KWin script"};
    }
    return {WindowSourceKind::kWlroots, "Wayland session, foreign toplevel protocol"};
  }
  if (lower(environment.session_type.value_or("")) == "x11" ||
      (environment.display && !environment.display->empty())) {
    return {WindowSourceKind::kX11, "X11 session, EWMH"};
  }
  return {WindowSourceKind::kNone, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
}

}  // namespace hl_window
