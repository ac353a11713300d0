#pragma once
// Seconds since the user's last keyboard or mouse input: one source per operating system,
// chosen once at start-up by the system's name.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace hl_input {

/// A system for which there is no source: "Unsupported platform: {system}".
class UnsupportedPlatform : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The source's display went away for good (the X server ended with the session): the
/// watcher has nothing left to watch.
class InputSourceGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Idle seconds, a real number; nothing while the source cannot tell (a Wayland session
/// without an idle protocol, a compositor or idle monitor that went away).
using LastInputSource = std::function<std::optional<double>()>;

/// The system's name as the operating system reports it ("Linux", "Darwin", "Windows").
std::string system_name();

/// The source for `system`: the Windows, macOS or Linux one. Throws UnsupportedPlatform.
LastInputSource select_last_input_source(const std::string& system);

/// The source selected for this system at the first call (throws UnsupportedPlatform), then
/// its idle seconds. Throws InputSourceGone once the X display has gone.
std::optional<double> seconds_since_last_input();

/// Where this system's source learns of the first input after a second or more without any
/// (GNOME's idle monitor, the Wayland idle protocols), has `callback` called then, on a thread
/// of the source's, for the rest of the process, and returns true; false where the source must
/// be asked. Selects the source as seconds_since_last_input() does. Callers that come and go
/// subscribe through IdleSource::on_return instead.
bool call_on_return_from_idle(std::function<void()> callback);

/// Whether this system's source notices input only when asked (the X11 hook, whose idle time
/// counts from the look that saw input). Selects the source as seconds_since_last_input() does.
bool notices_input_only_when_asked();

/// The Windows source's arithmetic: seconds from the tick count of the last input to the
/// current one, both 32-bit millisecond counters that wrap after about 49.7 days; an input
/// counted after the current tick was read gives 0.
double idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks);

/// The sources themselves; each is compiled only on its system. The Linux one picks, at its
/// first call, the source of the desktop session (see session.hpp) and logs which.
std::optional<double> seconds_since_last_input_linux();
bool call_on_return_from_idle_linux(std::function<void()> callback);
bool notices_input_only_when_asked_linux();
double seconds_since_last_input_windows();
double seconds_since_last_input_macos();

}  // namespace hl_input
