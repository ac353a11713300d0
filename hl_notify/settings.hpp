#pragma once
// The user's settings of the notification service: "hl-notify.toml".

#include <optional>
#include <vector>

#include "hl_notify/alerts.hpp"
#include "hl_notify/breaks.hpp"
#include "hl_notify/dnd.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/window_hold.hpp"

namespace hl_notify {

/// The built-in configuration text: the alert table of the service.
extern const char* const kDefaultNotifyConfig;

/// The alerts of "hl-notify.toml" (the built-in table unless the user's file replaces it),
/// writing the commented template on first use. Throws hl_core::ConfigError naming the file
/// and the alert for an alert it cannot use.
std::vector<CategoryAlert> load_alerts();

/// The break reminders of the [breaks] table: absent (off) unless it sets "every"; "length"
/// is 5 minutes and "repeat" 10 unless set. Throws hl_core::ConfigError naming the file and
/// the key for a value it cannot use.
std::optional<BreakSettings> load_breaks();

/// The quiet hours ("quiet" in [notify]). Throws hl_core::ConfigError naming the file and the
/// range it cannot use.
std::vector<QuietRange> load_quiet_hours();

/// Everything from one read of the file, for the service's start. `tray` is [tray] show:
/// "auto" (the default) is true, "off" false; anything else is a ConfigError. `dnd` is the
/// [hold] table's do-not-disturb, `window_hold` its holds of the active window.
struct NotifySettings {
  std::vector<CategoryAlert> alerts;
  std::optional<BreakSettings> breaks;
  std::vector<QuietRange> quiet;
  bool tray = true;
  DndSettings dnd{};
  WindowHoldSettings window_hold{};
};
NotifySettings load_notify_settings();

}  // namespace hl_notify
