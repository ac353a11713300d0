#pragma once
// The idle-time sources of Wayland sessions on Linux. Each answers "seconds since the last
// input", or nothing while it cannot tell, so that no false "afk" is ever sent.

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace hl_input {

/// Mutter's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor, GetIdletime, in
/// milliseconds). Says at WARNING when it stops answering and at INFO when it answers again.
class GnomeIdleMonitor {
 public:
  GnomeIdleMonitor();
  ~GnomeIdleMonitor();
  GnomeIdleMonitor(const GnomeIdleMonitor&) = delete;
  GnomeIdleMonitor& operator=(const GnomeIdleMonitor&) = delete;

  std::optional<double> seconds_since_last_input();
  /// `callback` runs on a thread of the monitor's at the first input after an idleness of a
  /// second or more that seconds_since_last_input() saw (a user-active watch of the monitor).
  void on_active(std::function<void()> callback);

  struct Watch;

 private:
  void watch_for_activity();

  GDBusConnection* bus_ = nullptr;
  bool answering_ = true;
  std::unique_ptr<Watch> watch_;
};

/// A Wayland compositor's idle notifications (ext-idle-notify-v1, else org_kde_kwin_idle),
/// registered with a short timeout: after "idled" the user has been idle for the timeout plus
/// the time since; after "resumed" there was input within the timeout.
class WaylandIdleNotifier {
 public:
  /// Milliseconds without input after which the compositor says "idled".
  static constexpr int kTimeoutMs = 1000;

  /// Connects to the compositor of WAYLAND_DISPLAY. Nullptr, with the reason in `why_not`,
  /// when there is none or it offers neither protocol.
  static std::unique_ptr<WaylandIdleNotifier> connect(std::string& why_not);
  ~WaylandIdleNotifier();

  /// Nothing once the compositor has gone (said once at WARNING).
  std::optional<double> seconds_since_last_input();
  /// "ext-idle-notify-v1" or "org_kde_kwin_idle".
  const std::string& protocol() const;
  /// `callback` runs on the notifier's thread at each "resumed": the first input after
  /// kTimeoutMs or more without any.
  void on_resumed(std::function<void()> callback);

  struct State;

 private:
  explicit WaylandIdleNotifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace hl_input
