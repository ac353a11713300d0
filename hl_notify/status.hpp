#pragma once
// Today's time for status bars: one short line, or the JSON object that bars such as Waybar
// read, printed once or whenever it changes.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hl_client/classes.hpp"
#include "hl_core/json.hpp"
#include "hl_notify/alerts.hpp"
#include "hl_notify/service.hpp"

namespace hl_notify {

/// A --format template that cannot be used; the message names the fault.
class StatusFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the last look at the server found.
struct StatusFacts {
  StatusFacts() = default;
  StatusFacts(std::optional<TimeMap> times_read, std::optional<bool> active_now,
              std::optional<std::string> offline_why = {},
              std::optional<HoldState> hold_now = {}, std::optional<Duration> stretch_now = {})
      : times(std::move(times_read)), active(active_now), offline(std::move(offline_why)),
        hold(std::move(hold_now)), stretch(stretch_now) {}

  /// Today's time per top-level category, "All" the total, from the last read that succeeded
  /// (its `fetched_at`); absent until one did, and once the offset day it was of has ended.
  std::optional<TimeMap> times;
  /// Whether the user is active, as Service::get_active_status has it.
  std::optional<bool> active;
  /// Why the server could not be read at the last look ("Server unreachable: ..."), shown
  /// through offline_text; absent when it could.
  std::optional<std::string> offline;
  /// What holds the notifications back now (a snooze, quiet hours, the desktop's
  /// do-not-disturb), from this machine: the hold that leads, and those beside it.
  std::optional<HoldState> hold;
  std::vector<HoldState> also_held;
  /// The running service's current stretch at the keyboard; absent when it has no break
  /// reminders (or is not running).
  std::optional<Duration> stretch;
  /// With `offline`: the server answers, but has no window data for this host yet (a new
  /// install), which reads as "no window data yet" rather than "offline".
  bool no_window_data = false;
  /// When the look was made.
  Instant looked_at{};
};

/// Why the figures are not current, as the tooltips say it: with figures of an earlier read,
/// "As of 14:05, server unreachable: ..." (the read's local time); without, the cause alone
/// ("Server unreachable: ..."). Empty while the server can be read.
std::string offline_text(const StatusFacts& facts);

/// A duration in a bar: days, hours and minutes that are not zero, whole minutes only
/// ("1h 5m", "46m", "0m").
std::string bar_time(Duration span);

/// The default line, "All 5h 49m · Work 5h 3m · Media 46m": the check-in's categories (above
/// 2 % of the day, largest first), at most three; "All 0m" for an empty day; " · offline"
/// appended while the server cannot be read, and "offline" alone before any figures.
std::string status_line(const StatusFacts& facts);

/// A --format template: text with fields in braces, "{{" and "}}" for braces themselves.
class StatusTemplate {
 public:
  /// Fields: {All}, {top} (the largest category but All, with its time), {status} (active,
  /// afk, unknown or offline), {break} (the stretch at the keyboard, "42m"; empty without
  /// break reminders) and each of `categories` (its time, "0m" without any). With
  /// `categories` absent (the rules could not be read) any other name is taken as a category.
  /// Throws StatusFormatError naming an unknown field, or an unmatched brace.
  StatusTemplate(const std::string& text,
                 const std::optional<std::vector<std::string>>& categories);

  std::string render(const StatusFacts& facts) const;

 private:
  struct Part {
    bool field;
    std::string text;
  };
  std::vector<Part> parts_;
};

/// The object of a Waybar custom module: "text" (the line), "tooltip" (offline_text, then the
/// check-in lines),
/// "class" (offline, snoozed, quiet, dnd, limit, goal, then active, afk or unknown: the first
/// that holds; the holds' texts lead the tooltip, a line each), "hold" (while held: the leading
/// hold's name, snoozed, quiet or dnd) and
/// "percentage" (0-100: how far the category with the nearest unreached threshold of
/// `alerts` has come towards it; 100 when every threshold is reached, 0 without alerts).
hl_core::Json status_json(const StatusFacts& facts, const std::string& text,
                          const std::vector<CategoryAlert>& alerts);

/// The top-level categories that `rules` name, in order, and "Uncategorized".
std::vector<std::string> top_level_categories(const std::vector<hl_client::CategoryRule>& rules);

/// Why the day could not be read, as the tooltip's first line says it: "Server unreachable: ...",
/// "The server cannot give the day: ...", "No window data yet: ..." or "The server's answer
/// cannot be read ...: ..."; the server's bytes escaped.
std::string unreadable_day_text(const std::exception& error);

/// One look at the server through a service of its own: today's times and the activity. When
/// the server cannot be read, `last`'s figures (if they are of the offset day of now) with
/// `offline` set. "Server reachable again" is said only after a read that succeeded.
StatusFacts look_at_server(hl_client::HourloomClient& client, hl_core::Clock& clock,
                           const StatusFacts& last);
/// The same through `service`: the day from a read made for this look (Service::read_time,
/// whose outcome the service's other readers then share); without `activity` the activity is
/// not asked for (and stays absent).
StatusFacts look_at_server(Service& service, const StatusFacts& last, bool activity = true);

/// Looks at once, then every minute and whenever the clock is woken (Clock::wake), and prints
/// the rendering of each look that differs from the last one printed. Returns when the clock
/// stops or `print` returns false (the output is gone).
void follow_status(hl_client::HourloomClient& client, hl_core::Clock& clock,
                   const std::function<std::string(const StatusFacts&)>& render,
                   const std::function<bool(const std::string&)>& print);

}  // namespace hl_notify
