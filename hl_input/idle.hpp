#pragma once
// This session's idle time as its users take it: one source, chosen once per process by the
// system (and on Linux by the desktop session, see session.hpp), how often it must be asked,
// and word of the user's return where the source can give it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "hl_core/timestamp.hpp"

namespace hl_input {

/// How often a source that notices input only when asked must be looked at, at most.
inline constexpr hl_core::Duration kPolledLookInterval = std::chrono::seconds(5);

class IdleSource {
 public:
  /// The source of this process, chosen and started (its hooks, its bus connection) at the
  /// first call. Throws UnsupportedPlatform, or the X11 hook's error without a display.
  static IdleSource& of_this_session();

  /// Time since the last keyboard or mouse input; absent while the source cannot tell (a
  /// Wayland session without an idle protocol, a monitor that went away). Throws
  /// InputSourceGone once the X display has gone.
  std::optional<hl_core::Duration> idle();

  /// The longest time between two looks that the source needs: kPolledLookInterval for one
  /// that notices input only when asked (the X11 hook, whose idle time counts from the look
  /// that saw input); absent for one that keeps the time itself.
  std::optional<hl_core::Duration> look_every() const { return look_every_; }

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
  /// idle monitor, the Wayland idle protocols), `on_return` is called then, on a thread of the
  /// source's, while the subscription lives; absent where the source must be asked instead.
  std::optional<Subscription> on_return(std::function<void()> callback);

 private:
  IdleSource();
  void returned();

  std::optional<hl_core::Duration> look_every_;
  bool tells_return_ = false;
  std::mutex mutex_;  // held while a callback runs, so that none runs after its end
  std::map<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t next_id_ = 1;
};

}  // namespace hl_input
