#pragma once
// The icon beside the clock while `hl-notify start` runs: today's line as its tooltip, and a
// menu to see the day, snooze, resume, open the server's page and quit. A StatusNotifierItem
// with a dbusmenu menu on Linux (tray_linux.cpp), the notification area's icon on Windows
// (tray_windows.cpp); none elsewhere (tray_other.cpp).

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hl_core/log.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/loops.hpp"
#include "hl_notify/service.hpp"
#include "hl_notify/status.hpp"
#include "hl_notify/tray/page_opener.hpp"

namespace hl_notify {

/// What a menu entry does. kHoldState is the disabled entry that says what holds.
enum class TrayChoice {
  kTimeToday,
  kHoldState,
  kSnoozeHour,
  kSnoozeTomorrow,
  kResume,
  kLiftQuietHours,
  kOpenHourloom,
  kQuit
};

struct TrayEntry {
  TrayChoice choice;
  std::string label;
  bool enabled = true;
  bool operator==(const TrayEntry&) const = default;
};

/// The entries the menu shows, in order, as `look` holds: free, the two snoozes; snoozed, the
/// snooze as a disabled entry and "Resume notifications" (or, with quiet hours beneath it,
/// "End the snooze (quiet hours until 23:30)"); in quiet hours, "Quiet hours until 23:30" as a
/// disabled entry and "Notify during quiet hours until 23:30"; while they are lifted,
/// "Notifying during quiet hours until 23:30" (disabled) beside the snoozes; and each hold of
/// the desktop (do-not-disturb) as a disabled entry after them.
std::vector<TrayEntry> tray_menu(const HoldLook& look);

/// The tooltip: the holds' texts first when held (a line each), then today's line as `hl-notify
/// status` prints it by default, then, for figures of an earlier read, how old they are and why
/// (offline_text).
std::string tray_tooltip(const StatusFacts& facts);

/// What the icon shows.
struct TrayState {
  std::string tooltip;
  std::vector<TrayEntry> menu;
  /// Notifications are held: the icon carries a pause mark.
  bool held = false;
  bool operator==(const TrayState&) const = default;
};

/// No icon can be offered at all (no session bus, no window for the icon); the message says why.
class TrayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The icon and its menu, from construction to destruction. Its calls are safe from any thread;
/// the handlers run on a thread of the tray's own.
class Tray {
 public:
  struct Handlers {
    /// The menu's entries now, asked each time the menu opens.
    std::function<std::vector<TrayEntry>()> menu;
    /// An entry the user chose.
    std::function<void(TrayChoice)> chosen;
    /// A tray has just taken the icon (Linux: a watcher appeared), so the tooltip matters now.
    std::function<void()> shown;
    /// The watched file was written, replaced or removed.
    std::function<void()> changed;
  };
  /// Offers the icon of the service `name` ("hl-notify", or "hl-notify-testing" in testing
  /// mode) in `state`, and watches `watched` (a file, whose folder is made if missing) when
  /// given. Where the desktop has no tray yet (Linux: no
  /// StatusNotifierWatcher on the bus) the icon shows once one appears, and again after a tray
  /// that restarts. Throws TrayError when no icon can be offered at all.
  Tray(const std::string& name, const TrayState& state, Handlers handlers,
       const std::filesystem::path& watched = {});
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// What the icon shows from now on; a host that keeps the menu is told of each change.
  void set_state(const TrayState& state);
  /// Whether a tray shows the icon now (Linux: a watcher took it; Windows: always).
  bool shown() const;

  struct Impl;  // the system's part

 private:
  std::unique_ptr<Impl> impl_;
};

/// The tray's logger ("hl_notify.tray"), for its parts of each system.
const std::shared_ptr<spdlog::logger>& tray_logger();

/// The tray as one of `start`'s loops: while a tray shows the icon it looks at the day each
/// minute for the tooltip (a read of its own, whose outcome the alerts then share), it follows
/// the hold at once (the snooze file is watched, and a snooze's or quiet hours' end is stepped
/// at), and it carries out what was chosen in the menu on the owner's thread, at once (a choice
/// wakes the clock).
class TrayLoop final : public Loop {
 public:
  /// Without a tray on this system (TrayError), the loop says so once at INFO and only idles.
  TrayLoop(Service& service, Hold& hold, std::filesystem::path snooze_file, bool testing);
  ~TrayLoop() override;

  Instant step(Instant now) override;
  bool takes_wakes() const override { return true; }
  /// The minute look rides along with the alerts' look, every 10 s.
  Duration slack() const override { return std::chrono::seconds(10); }

 private:
  void carry_out(TrayChoice choice, Instant now);
  void show_time_today();
  void open_page();
  void tell_page_failures();
  // The holds of `look` in the facts the tooltip shows.
  void held_in(const HoldLook& look);
  // Shows the state of `now`; returns when the hold may change next.
  Instant refresh(Instant now);

  Service& service_;
  Hold& hold_;
  std::filesystem::path snooze_file_;
  std::mutex mutex_;
  std::deque<TrayChoice> chosen_;  // guarded by mutex_
  bool look_now_ = false;          // guarded by mutex_: a tray took the icon
  StatusFacts facts_;
  Instant next_look_ = Instant::min();
  // "Open Hourloom" chosen, its verdict not in yet.
  std::vector<std::unique_ptr<PageOpening>> openings_;
  std::unique_ptr<Tray> tray_;  // last: its thread ends first
};

}  // namespace hl_notify
