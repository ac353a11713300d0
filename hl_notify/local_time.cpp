#include "hl_notify/local_time.hpp"

#include <fmt/format.h>

#include <ctime>

#include "hl_core/platform.hpp"

namespace hl_notify {
namespace {

std::tm local_fields(Instant instant) {
  return hl_core::platform::local_time(
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant)));
}

bool same_date(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

Instant from_local_fields(std::tm fields) {
  fields.tm_isdst = -1;  // the zone's rule for that date, not the caller's
  const std::time_t seconds = std::mktime(&fields);
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(seconds));
}

}  // namespace

int local_minute_of_day(Instant instant) {
  const std::tm fields = local_fields(instant);
  return fields.tm_hour * 60 + fields.tm_min;
}

Instant next_local_time(Instant after, int minute_of_day) {
  std::tm fields = local_fields(after);
  fields.tm_hour = minute_of_day / 60;
  fields.tm_min = minute_of_day % 60;
  fields.tm_sec = 0;
  Instant at = from_local_fields(fields);
  // A time equal to `after` counts as passed: at 14:30:00 sharp, 14:30 means tomorrow.
  for (int day = 1; at <= after && day <= 2; ++day) {
    std::tm next = local_fields(after);
    // This may give day 32; mktime carries it into the next month.
    next.tm_mday += day;
    next.tm_hour = minute_of_day / 60;
    next.tm_min = minute_of_day % 60;
    next.tm_sec = 0;
    at = from_local_fields(next);
  }
  return at;
}

std::string local_clock_text(Instant instant, Instant now) {
  const std::tm at = local_fields(instant);
  const std::tm today = local_fields(now);
  // Seconds only when there are any: a snooze of "30s" must not read as a whole minute.
  std::string clock = fmt::format("{:02}:{:02}", at.tm_hour, at.tm_min);
  if (at.tm_sec != 0) clock += fmt::format(":{:02}", at.tm_sec);
  const auto near = std::chrono::hours(24);
  if (same_date(at, today) && instant - now < near && now - instant < near) return clock;
  std::tm noon_tomorrow = today;
  noon_tomorrow.tm_mday += 1;
  noon_tomorrow.tm_hour = 12;
  noon_tomorrow.tm_min = noon_tomorrow.tm_sec = 0;
  if (instant > now && instant - now < near &&
      same_date(at, local_fields(from_local_fields(noon_tomorrow)))) {
    return "tomorrow " + clock;
  }
  return fmt::format("{:04}-{:02}-{:02} {}", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday, clock);
}

std::optional<int> parse_clock_time(const std::string& text) {
  // "7:00" and "07:00" alike; nothing around them.
  const auto colon = text.find(':');
  // One or two digits of hour, exactly two of minutes: "7:00" has its colon at 1 and 4 characters.
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
    return std::nullopt;
  }
  for (std::size_t k = 0; k < text.size(); ++k) {
    // With digits alone left, std::stoi below cannot throw.
    if (k != colon && (text[k] < '0' || text[k] > '9')) return std::nullopt;
  }
  const int hours = std::stoi(text.substr(0, colon));
  const int minutes = std::stoi(text.substr(colon + 1));
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

}  // namespace hl_notify
