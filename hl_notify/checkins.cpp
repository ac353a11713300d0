/*
 * Turns a day's category times into notification text and runs the two loops that decide when to
 * send. Both loops take status, times and notifications from one Service and sleep on its clock,
 * so stopping that clock ends them. The hourly loop goes through send_checkin, which looks at the
 * hold before reading times; the new-day loop notifies directly and looks at the hold itself.
 */
#include "hl_notify/checkins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "hl_core/json.hpp"
#include "hl_core/log.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.checkins");
  return log;
}

// Indexed by c_encoding(), which counts from Sunday as 0, so the order matters.
const char* const kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

}  // namespace

std::vector<std::pair<std::string, Duration>> checkin_categories(const TimeMap& times) {
  auto entries = times.entries();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Without an "All" entry the floor is zero and only entries with no time drop out. With 5 h in
  // "All" it is 6 min, and an entry of exactly 6 min goes too.
  const Duration all = times.find("All").value_or(Duration::zero());
  // 2 % of the total, rounded to the microsecond.
  const Duration floor{static_cast<Duration::rep>(std::llround(double(all.count()) * 0.02))};
  std::erase_if(entries, [&](const auto& entry) { return entry.second <= floor; });
  return entries;
}

std::string checkin_text(const TimeMap& times) {
  std::string text;
  int lines = 0;
  for (const auto& [category, spent] : checkin_categories(times)) {
    if (lines++ == 4) break;
    if (!text.empty()) text += '\n';
    text += fmt::format("- {}: {}", category, to_hms(spent));
  }
  return text;
}

std::string send_checkin(Service& service, const std::string& title,
                         std::optional<Instant> date) {
  // A held check-in is dropped, not postponed, and costs no read of the times.
  if (const auto hold = service.held()) {
    SPDLOG_LOGGER_INFO(logger(), "{}, so no check-in", hold->text);
    return {};
  }
  const std::string text = checkin_text(service.get_time(TimeArgs().date_by_name(date)));
  if (text.empty()) {
    SPDLOG_LOGGER_DEBUG(logger(), "No time spent");
    return text;
  }
  service.notify(title, text);
  return text;
}

std::string send_checkin_yesterday(Service& service) {
  // The offset day before the current one, whatever the hour.
  return send_checkin(service, "Time yesterday", service.clock().now() - date::days(1));
}

void checkin_thread(Service& service) {
  Clock& clock = service.clock();
  while (true) {
    const Instant now = clock.now();
    // Strictly after now: at exactly 10:00 this gives 11:00, so a pass that ends on the hour does
    // not repeat it.
    const Instant next_hour = std::chrono::floor<std::chrono::hours>(now) + std::chrono::hours(1);
    SPDLOG_LOGGER_DEBUG(logger(), "Sleeping for {} seconds",
                        hl_core::float_repr(std::chrono::duration<double>(next_hour - now).count()));
    if (!clock.sleep_until(next_hour)) return;
    std::optional<bool> active;
    try {
      active = service.get_active_status();
    } catch (const std::exception& error) {
      if (clock.stopped()) return;  // the request was cut off by the stop
      SPDLOG_LOGGER_WARN(logger(), "Error getting AFK status: {}", error.what());
      continue;
    }
    if (!active) {
      SPDLOG_LOGGER_WARN(logger(), "Can't determine AFK status, skipping hourly checkin");
      continue;
    }
    if (!*active) {
      SPDLOG_LOGGER_INFO(logger(), "User is AFK, skipping hourly checkin");
      continue;
    }
    try {
      send_checkin(service);
    } catch (const std::exception& error) {
      // An error after the stop ends the thread without an error line.
      if (clock.stopped()) return;
      SPDLOG_LOGGER_ERROR(logger(), "Hourly checkin skipped: {}", error.what());
    }
  }
}

void new_day_thread(Service& service) {
  Clock& clock = service.clock();
  // Starting from the current day means that a start in the middle of a day brings no greeting.
  date::sys_days last_day = offset_day(clock.now());
  while (true) {
    // Read afresh each pass, so a user away for several days is greeted only for the day of
    // return.
    const date::sys_days day = offset_day(clock.now());
    if (day != last_day) {
      try {
        const std::optional<bool> active = service.get_active_status();
        if (active && *active && service.held()) {
          // Shown when the hold ends, looking each minute as for a user who is away.
        } else if (active && *active) {
          SPDLOG_LOGGER_INFO(logger(), "New day, sending notification");
          const date::year_month_day ymd{day};
          service.notify("New day",
                         fmt::format("It is {}, {:04}-{:02}-{:02}",
                                     kWeekdays[date::weekday{day}.c_encoding()],
                                     int(ymd.year()), unsigned(ymd.month()),
                                     unsigned(ymd.day())));
          // Moved on only once notify has returned: if it throws, or the user is away, the days
          // still differ and the next pass tries again.
          last_day = day;
        } else if (!active) {
          SPDLOG_LOGGER_WARN(logger(), "Can't determine AFK status, skipping new day check");
        }
      } catch (const std::exception& error) {
        if (clock.stopped()) return;
        SPDLOG_LOGGER_ERROR(logger(), "New day check skipped: {}", error.what());
      }
    } else if (!clock.sleep_until(offset_day_start(day + date::days(1)))) {
      return;
    }
    // Also follows the long sleep above, so the first look at a day starting at 04:00 comes at
    // about 04:01.
    if (!clock.sleep_for(std::chrono::seconds(60))) return;
  }
}

}  // namespace hl_notify
