#include "hl_input/session.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace hl_input {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool names_gnome(const std::optional<std::string>& desktops) {
  if (!desktops) return false;
  std::istringstream list(*desktops);
  std::string desktop;
  while (std::getline(list, desktop, ':')) {
    if (lower(desktop) == "gnome") return true;
  }
  return false;
}

}  // namespace

SessionEnvironment SessionEnvironment::from_process() {
  return {variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
          variable("XDG_CURRENT_DESKTOP")};
}

bool is_wayland_session(const SessionEnvironment& environment) {
  const std::string type = lower(environment.session_type.value_or(""));
  return type == "wayland" || (type != "x11" && given(environment.wayland_display));
}

SessionChoice choose_idle_source(const SessionEnvironment& environment) {
  if (is_wayland_session(environment)) {
    if (names_gnome(environment.current_desktop)) {
      return {IdleSourceKind::kGnomeIdleMonitor, "Wayland session, GNOME idle monitor"};
    }
    return {IdleSourceKind::kWaylandProtocols, "Wayland session, idle notification protocol"};
  }
  if (lower(environment.session_type.value_or("")) == "x11" || given(environment.display)) {
    return {IdleSourceKind::kX11Hook, "X11 session, input hook"};
  }
  return {IdleSourceKind::kNone, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
}

}  // namespace hl_input
