#pragma once
// This session's idle time as its users take it: one interface with a backend per system and
// desktop session (idle_x11_linux.cpp, idle_gnome_linux.cpp, idle_wayland_linux.cpp,
// idle_windows.cpp, idle_macos.cpp); the one of this process is chosen once, by the system and
// on Linux by the desktop session (session.hpp, session_<system>.cpp).

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "hl_core/timestamp.hpp"

namespace hl_input {

/// A system for which there is no source: "Unsupported platform: {system}".
class UnsupportedPlatform : public std::runtime_error {
 public:
  explicit UnsupportedPlatform(const std::string& system)
      : std::runtime_error("Unsupported platform: " + system) {}
};

/// The source's display went away for good (the X server ended with the session): there is
/// nothing left to watch.
class InputSourceGone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// How often a source that notices input only when asked must be looked at, at most.
inline constexpr hl_core::Duration kPolledLookInterval = std::chrono::seconds(5);

class IdleSource {
 public:
  /// The source of this process, chosen and started (its hooks, its bus connection) at the
  /// first call. Throws UnsupportedPlatform, or the X11 hook's error without a display.
  static IdleSource& of_this_session();

  virtual ~IdleSource() = default;
  IdleSource(const IdleSource&) = delete;
  IdleSource& operator=(const IdleSource&) = delete;

  /// Time since the last keyboard or mouse input; absent while the source cannot tell (a
  /// Wayland session without an idle protocol, a monitor that went away). Throws
  /// InputSourceGone once the X display has gone.
  virtual std::optional<hl_core::Duration> idle() = 0;

  /// The longest time between two looks that the source needs: kPolledLookInterval for one
  /// that notices input only when asked (the X11 hook, whose idle time counts from the look
  /// that saw input); absent for one that keeps the time itself.
  virtual std::optional<hl_core::Duration> look_every() const { return std::nullopt; }

  /// While it lives, its callback is called at the user's return; it is not called once the
  /// subscription has ended.
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();

   private:
    friend class IdleSource;
    Subscription(IdleSource& source, std::uint64_t id) : source_(&source), id_(id) {}
    IdleSource* source_;
    std::uint64_t id_;
  };
  /// Where the source learns of the first input after a second or more without any (GNOME's
  /// idle monitor, the Wayland idle protocols), `callback` is called then, on a thread of the
  /// source's, while the subscription lives; absent where the source must be asked instead.
  virtual std::optional<Subscription> on_return(std::function<void()> callback);

 protected:
  IdleSource() = default;
  /// For a source that tells the user's return: `callback` joins those that returned() calls.
  Subscription subscribe(std::function<void()> callback);
  /// Calls the callbacks of the live subscriptions, on the caller's thread.
  void returned();

 private:
  std::mutex mutex_;  // held while a callback runs, so that none runs after its end
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t next_id_ = 1;
};

/// A source that is a function of idle seconds: a stand-in for the system's in tests, and the
/// source of a session that can tell nothing.
class FunctionIdleSource final : public IdleSource {
 public:
  explicit FunctionIdleSource(std::function<std::optional<double>()> seconds)
      : seconds_(std::move(seconds)) {}
  std::optional<hl_core::Duration> idle() override;

 private:
  std::function<std::optional<double>()> seconds_;
};

/// Idle seconds, a real number: `source`'s idle time, nothing while it cannot tell. Throws as
/// the source does.
std::optional<double> seconds_since_last_input(IdleSource& source);
/// The same of this process's source, IdleSource::of_this_session().
std::optional<double> seconds_since_last_input();

/// The Windows source's arithmetic: seconds from the tick count of the last input to the
/// current one, both 32-bit millisecond counters that wrap after about 49.7 days; an input
/// counted after the current tick was read gives 0.
double idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks);

}  // namespace hl_input
