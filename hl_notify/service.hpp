#pragma once
// The shared layer of the notification service: time per category, activity status, the
// duration text and notification sending, over one client, one clock and one notifier.

#include <date/date.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/client.hpp"
#include "hl_core/clock.hpp"
#include "hl_core/lasting_condition.hpp"
#include "hl_notify/cache.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/notifier.hpp"

namespace hl_notify {

using namespace std::chrono_literals;

/// The service's day D runs from 04:00 UTC on D to 04:00 UTC on the next date.
inline constexpr Duration TIME_OFFSET = std::chrono::hours(4);

/// The offset day an instant belongs to: the UTC date of (instant - 4 h).
date::sys_days offset_day(Instant instant);
/// 04:00 UTC on `day`.
Instant offset_day_start(date::sys_days day);

/// Time per category in the order of first appearance, "All" (the total) last unless a
/// category of that name came earlier.
class TimeMap {
 public:
  /// Adds to the name's time, saturating at the largest (or smallest) duration.
  void add(const std::string& name, Duration span);
  /// The name's time, or absent.
  std::optional<Duration> find(const std::string& name) const;
  const std::vector<std::pair<std::string, Duration>>& entries() const { return entries_; }
  bool operator==(const TimeMap&) const = default;

  /// The offset day the times are of, and when they were read from the server (a cached map
  /// is older than the call that returns it).
  date::sys_days day{};
  Instant fetched_at{};

 private:
  std::vector<std::pair<std::string, Duration>> entries_;
};

/// get_time's arguments as the caller wrote them; their order and form make the cache key.
class TimeArgs {
 public:
  /// `date` positionally (must come before a positional top_level_only).
  TimeArgs& date(std::optional<Instant> value);
  /// `date` passed by name; an absent date passed by name is a key of its own.
  TimeArgs& date_by_name(std::optional<Instant> value);
  TimeArgs& top_level_only(bool value);
  TimeArgs& top_level_only_by_name(bool value);

  std::optional<Instant> date_value() const { return date_; }
  bool top_level_only_value() const { return top_level_only_; }
  const ArgKey& key() const { return key_; }

 private:
  std::optional<Instant> date_;
  bool top_level_only_ = true;
  ArgKey key_;
};

/// "1d 1h 1m": days, hours and minutes that are not zero; seconds only under a minute ("59s",
/// "0s"); fractions dropped.
std::string to_hms(Duration span);

/// The notification icon: "share/hourloom/media/logo/logo.png" of the prefix the running
/// program is installed in, else the source tree's "media/logo/logo.png".
std::string icon_path();

/// The bucket named in a refusal of the day's query because a bucket does not exist yet (a
/// new install, or a watcher that has not started): "no bucket matches 'NAME'". Absent for any
/// other error.
std::optional<std::string> missing_bucket(const std::exception& error);

/// "No window data yet: the server has no bucket NAME" for such a refusal; absent for any other
/// error.
std::optional<std::string> no_window_data(const std::exception& error);

/// Whether a failure passes by itself, so that waiting it out is right: the server down or
/// failing (no connection, no whole reply, an answer that cannot be read, 5xx, 408, 429), no
/// window bucket yet, no notification service yet. Anything else (a refusal, a bug) does not.
bool passes_by_itself(const std::exception& error);

/// One per process: the client of the running command, the clock, the two cached reads and the
/// notifier (created with the first notification).
class Service {
 public:
  Service(hl_client::HourloomClient& client, hl_core::Clock& clock);

  /// Time per category in the offset day of `date` (of now when absent): the canonical
  /// events of the host's window and AFK buckets, categorised by the user's rules, summed per
  /// top-level category (or per whole path joined with ">"), with "All" for the total. Cached
  /// for 60 s per argument key, a failure as well as a value. Errors of the server reads pass
  /// to the caller; an answer that cannot be read is hl_client::UnreadableReplyError.
  TimeMap get_time(const TimeArgs& args = {});
  /// The same from a read made now, whatever the cache holds: for figures shown to the user.
  /// Its outcome is then what get_time gives for the key.
  TimeMap read_time(const TimeArgs& args = {});
  /// Whether the newest AFK event says "not-afk"; absent with no event, or with one that ended
  /// more than 5 minutes ago (said when it begins and when it ends). Cached for 60 s.
  std::optional<bool> get_active_status();
  /// Shows one notification (application "HL", the icon, at most 10 open), synchronously.
  /// With `snooze`, it offers a "Snooze 1 h" button where the notification service shows
  /// buttons and a handler was set (on_snooze); with `replaces`, it takes the place of the
  /// last one shown with that tag (see Notifier::show); `stay` says how long it stays on
  /// screen. Throws NotifyError.
  void notify(const std::string& title, const std::string& msg, bool snooze = false,
              const std::string& replaces = {}, NotifyStay stay = NotifyStay::kAsServiceShows);
  /// Takes away the notification last shown with the tag `tag`, if it is still open.
  void withdraw(const std::string& tag);
  /// Called when the user picks "Snooze 1 h" on a notification. Call before any notify.
  void on_snooze(std::function<void()> handler) { on_snooze_ = std::move(handler); }
  /// Before a program that has just shown a notification ends: waits (cut short by the clock's
  /// stop) while the system still shows it, where the program's end would take it away.
  void keep_notifications_shown();

  /// Notifications are held while `hold` says so (the running service's snooze and quiet
  /// hours); without one, never. Call before use.
  void set_hold(Hold* hold) { hold_ = hold; }
  /// The hold now, if any (the one that leads). Says at INFO when it begins, changes and ends.
  std::optional<HoldState> held();
  /// The same, and whether its end will be told (a desktop's do-not-disturb that tells its
  /// changes, with no snooze or quiet hours beneath it), so that nothing need look again before.
  std::pair<std::optional<HoldState>, bool> held_and_told();

  hl_core::Clock& clock() { return clock_; }
  hl_client::HourloomClient& client() { return client_; }

  /// The query text get_time sends for `hostname` (fetches the category rules, from the
  /// testing section's server in testing mode).
  static std::string time_query(const std::string& hostname, bool testing = false);

 private:
  std::string hostname();
  TimeMap fetch_time(const TimeArgs& args);
  TimeMap fetch_and_release(const TimeArgs& args);
  std::optional<bool> fetch_active_status();

  hl_client::HourloomClient& client_;
  hl_core::Clock& clock_;
  CachedOperation<TimeMap> time_cache_;
  CachedOperation<std::optional<bool>> status_cache_;
  hl_core::LastingCondition afk_too_old_;
  Hold* hold_ = nullptr;
  std::function<void()> on_snooze_;
  std::mutex hold_mutex_;
  std::optional<std::string> hold_told_;
  std::once_flag notifier_once_;
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace hl_notify
