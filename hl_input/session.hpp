#pragma once
// Which idle-time source suits this process, chosen once: by the system, and on Linux by the
// desktop session from its environment (choose_idle_source, pure). session_<system>.cpp holds
// the system's part and builds the chosen source (IdleSource::of_this_session).

#include <optional>
#include <string>

namespace hl_input {

enum class IdleSourceKind {
  kX11Hook,           ///< the X11 input hook through the listeners
  kGnomeIdleMonitor,  ///< Mutter's idle monitor on the session bus
  kWaylandProtocols,  ///< ext-idle-notify-v1, else org_kde_kwin_idle
  kNone,              ///< no display at all
};

/// The variables the choice is made from; absent and empty count alike.
struct SessionEnvironment {
  std::optional<std::string> session_type;     ///< XDG_SESSION_TYPE
  std::optional<std::string> wayland_display;  ///< WAYLAND_DISPLAY
  std::optional<std::string> display;          ///< DISPLAY
  std::optional<std::string> current_desktop;  ///< XDG_CURRENT_DESKTOP, ":"-separated

  static SessionEnvironment from_process();
};

struct SessionChoice {
  IdleSourceKind kind;
  std::string reason;  ///< for the log, such as "Wayland session, GNOME idle monitor"
};

/// A Wayland session (XDG_SESSION_TYPE "wayland", or no "x11" there and WAYLAND_DISPLAY set)
/// gets GNOME's idle monitor when XDG_CURRENT_DESKTOP names GNOME, else the Wayland idle
/// protocols; an X11 session (XDG_SESSION_TYPE "x11", or DISPLAY set) the input hook.
SessionChoice choose_idle_source(const SessionEnvironment& environment);

/// True for a Wayland session, where an X11 hook sees only the input of X11 programs.
bool is_wayland_session(const SessionEnvironment& environment);

/// The system's name as the operating system reports it ("Linux", "Darwin", "Windows").
std::string system_name();

/// Throws UnsupportedPlatform unless `system` is the one this build has an idle source for.
void check_supported_system(const std::string& system);

}  // namespace hl_input
