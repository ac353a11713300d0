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

/// What a menu entry does.
enum class TrayChoice { kTimeToday, kSnoozeHour, kSnoozeTomorrow, kResume, kOpenHourloom, kQuit };

struct TrayEntry {
  TrayChoice choice;
  std::string label;
  bool operator==(const TrayEntry&) const = default;
};

/// Every entry of the menu, in its order.
const std::vector<TrayEntry>& all_tray_entries();
/// Whether the menu shows `choice`: "Resume notifications" in place of the two snoozes while
/// `held`.
bool tray_shows(TrayChoice choice, bool held);
/// The entries the menu shows, in order.
std::vector<TrayEntry> tray_menu(bool held);

/// The tooltip: the hold's text first when held, then today's line as `hl-notify status` prints
/// it by default.
std::string tray_tooltip(const StatusFacts& facts);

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
    /// Whether notifications are held now, asked each time the menu opens.
    std::function<bool()> held;
    /// An entry the user chose.
    std::function<void(TrayChoice)> chosen;
    /// A tray has just taken the icon (Linux: a watcher appeared), so the tooltip matters now.
    std::function<void()> shown;
  };
  /// Offers the icon of the service `name` ("hl-notify", or "hl-notify-testing" in testing
  /// mode) with `tooltip`. Where the desktop has no tray yet (Linux: no
  /// StatusNotifierWatcher on the bus) the icon shows once one appears, and again after a tray
  /// that restarts. Throws TrayError when no icon can be offered at all.
  Tray(const std::string& name, const std::string& tooltip, Handlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// The tooltip, and whether notifications are held (the menu's entries follow it).
  void set_state(const std::string& tooltip, bool held);
  /// Whether a tray shows the icon now (Linux: a watcher took it; Windows: always).
  bool shown() const;

  struct Impl;  // the system's part

 private:
  std::unique_ptr<Impl> impl_;
};

/// The tray's logger ("hl_notify.tray"), for its parts of each system.
const std::shared_ptr<spdlog::logger>& tray_logger();

/// The tray as one of `start`'s loops: while a tray shows the icon it looks at the day each
/// minute for the tooltip (through the service's cache), and it carries out what was chosen in
/// the menu on the owner's thread, at once (a choice wakes the clock).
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
  void refresh(Instant now);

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
