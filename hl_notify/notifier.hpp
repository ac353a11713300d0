#pragma once
// Desktop notifications: through the desktop's notification service (its D-Bus interface,
// org.freedesktop.Notifications) on Linux, as a balloon of an icon in the notification area on
// Windows (shown as a toast by Windows 10 and 11).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hl_core/stop_token.hpp"

namespace hl_notify {

/// A button on a notification, where the notification service shows buttons.
struct NotifyAction {
  std::string key;
  std::string label;
};

/// How long a notification stays on screen.
enum class NotifyStay {
  /// As the notification service shows notifications (dunst: 10 s unless set otherwise).
  kAsServiceShows,
  /// Until the user acts on it or it is closed (`close`) or replaced, where the service keeps
  /// notifications at all: a reminder of something still to do.
  kUntilActedOn,
};

/// A notification the notification service did not take (none running, one that hangs, a
/// refusal). The message is the service's or the bus's.
class NotifyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Shows notifications under one application name and icon (on Linux with the desktop entry
/// "hl-notify", so that services show the name and icon of the hl-notify.desktop that packaging
/// installs). At most `limit` of its notifications stay open: showing one more first closes the
/// oldest. Safe to use from several threads.
class Notifier {
 public:
  Notifier(std::string app_name, std::string icon, std::size_t limit);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Sends one notification and returns once the service has taken it. Throws NotifyError,
  /// also when a stop cut the call to a service that does not answer short. One shown with
  /// the same non-empty `replaces` tag as an earlier one takes that one's place while it is
  /// open, instead of stacking beside it (on Windows every balloon takes the last one's).
  void show(const std::string& title, const std::string& body,
            const std::vector<NotifyAction>& actions = {}, const std::string& replaces = {},
            NotifyStay stay = NotifyStay::kAsServiceShows);
  /// Takes away the open notification last shown with the non-empty tag `tag`, if any. A
  /// failure is not reported: one that the service cannot close has gone already.
  void close(const std::string& tag);
  /// Hears the key of a button that the user picked, on a thread of the notifier's. Buttons
  /// are shown only with a handler, and only where the service offers them (Linux: the
  /// "actions" capability); elsewhere a notification shows without them. Call before use.
  void on_action(std::function<void(const std::string& key)> handler);
  /// A stop requested through `stop` cuts a call in progress (and every later one) short, so
  /// that a notification service that hangs cannot hold the program's end. Call before use.
  void set_stop(hl_core::StopToken stop);
  /// How much longer the last notification shown stays on screen only while this notifier
  /// lives: on Windows the notification belongs to the notifier's icon, which goes with it
  /// (a toast is shown for about 5 s, and up to 10 s more on the screen's corner while the
  /// pointer is near); zero where the notification service keeps it by itself.
  std::chrono::milliseconds time_still_shown() const;

 private:
  struct Impl;  // the system's part: notifier_linux.cpp, notifier_windows.cpp
  std::unique_ptr<Impl> impl_;
};

}  // namespace hl_notify
