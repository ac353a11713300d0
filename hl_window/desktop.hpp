#pragma once
// Which window source suits this session, chosen once: by the system, and on Linux by the
// desktop session from its environment (choose_window_source, pure). desktop_<system>.cpp
// builds the chosen source (window_source_of_this_session).

#include <string>

#include "hl_input/session.hpp"

namespace hl_window {

enum class WindowSourceKind {
  kX11,         ///< EWMH properties on the root and the active window
  kWlroots,     ///< zwlr_foreign_toplevel_manager_v1
  kGnomeShell,  ///< the Shell extension on the session bus
  kKwin,        ///< a KWin script reporting over the session bus
  kNone,        ///< no display, or a desktop without a source
};

struct WindowSourceChoice {
  WindowSourceKind kind;
  std::string reason;  ///< for the log, such as "Wayland session, GNOME Shell extension"
};

/// An X11 session gets EWMH, whatever its desktop (GNOME's and KDE's window managers set it);
/// a Wayland session GNOME's extension when XDG_CURRENT_DESKTOP names GNOME, the KWin script
/// when it names KDE, else the wlroots protocol.
WindowSourceChoice choose_window_source(const hl_input::SessionEnvironment& environment);

/// The one line said where there is no source: which desktops have one.
extern const char* const kSupportedDesktops;

}  // namespace hl_window
