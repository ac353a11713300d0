#pragma once
// The idle-time sources of Linux, one file each; session_linux.cpp builds the one that suits
// the desktop session. Each answers nothing while it cannot tell, so that no false "afk" is
// ever sent.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hl_input/idle.hpp"
#include "hl_input/listeners.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace hl_input {

/// X11: the listeners' new-input flags, polled, on the local wall clock (the idle time moves
/// with the clock, as the user sees it). The idle time counts from the look that saw input.
class LastInputUnix final : public IdleSource {
 public:
  /// Starts the mouse listener, then the keyboard one. Throws HookError without a display.
  LastInputUnix();

  /// Throws InputSourceGone once the X display has gone.
  std::optional<hl_core::Duration> idle() override;
  std::optional<hl_core::Duration> look_every() const override { return kPolledLookInterval; }

 private:
  MouseListener mouse_;
  KeyboardListener keyboard_;
  std::chrono::system_clock::time_point last_activity_;
  std::atomic<bool> gone_{false};
};

/// Mutter's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor, GetIdletime, in
/// milliseconds). Says at WARNING when it stops answering and at INFO when it answers again.
class GnomeIdleSource final : public IdleSource {
 public:
  GnomeIdleSource();
  ~GnomeIdleSource() override;

  std::optional<hl_core::Duration> idle() override;
  /// The first subscription starts a user-active watch of the monitor, asked for at each look
  /// that sees an idleness of a second or more; it fires at the next input.
  std::optional<Subscription> on_return(std::function<void()> callback) override;

  struct Watch;

 private:
  void watch_for_activity();

  GDBusConnection* bus_ = nullptr;
  bool answering_ = true;
  std::once_flag watch_started_;
  std::atomic<bool> watching_{false};  // set once watch_ is there
  std::unique_ptr<Watch> watch_;
};

/// A Wayland compositor's idle notifications (ext-idle-notify-v1, else org_kde_kwin_idle),
/// registered with a short timeout: after "idled" the user has been idle for the timeout plus
/// the time since; after "resumed" there was input within the timeout.
class WaylandIdleSource final : public IdleSource {
 public:
  /// Milliseconds without input after which the compositor says "idled".
  static constexpr int kTimeoutMs = 1000;

  /// Connects to the compositor of WAYLAND_DISPLAY. Nullptr, with the reason in `why_not`,
  /// when there is none or it offers neither protocol.
  static std::unique_ptr<WaylandIdleSource> connect(std::string& why_not);
  ~WaylandIdleSource() override;

  /// Nothing once the compositor has gone (said once at WARNING).
  std::optional<hl_core::Duration> idle() override;
  /// Called at each "resumed": the first input after kTimeoutMs or more without any.
  std::optional<Subscription> on_return(std::function<void()> callback) override {
    return subscribe(std::move(callback));
  }
  /// "ext-idle-notify-v1" or "org_kde_kwin_idle".
  const std::string& protocol() const;

  struct State;

 private:
  explicit WaylandIdleSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace hl_input
