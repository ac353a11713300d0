/*
 * Converts between ISO 8601 text, wall-clock fields and UTC instants. Parsing trims the text,
 * splits date from time, takes the zone off the end, brings the time to one shape and lets the
 * date library read the result, so a month 13 is caught there. Writing goes the other way:
 * format_fields renders the fields, iso adds the T and the offset, and format_iso first wraps the
 * instant as a date-time at UTC. The offset is stored beside the fields and enters the arithmetic
 * only in to_instant.
 */
#include "hl_core/timestamp.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <sstream>

namespace hl_core {
namespace {

using std::chrono::microseconds;
using std::chrono::minutes;

[[noreturn]] void bad_text(std::string_view text) {
  throw TimestampError(fmt::format("Invalid ISO 8601 timestamp: '{}'", text));
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Splits the zone designator off the end of the time part; returns the offset if any.
std::optional<minutes> take_zone(std::string_view original, std::string_view& time) {
  if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) {
    time.remove_suffix(1);
    return minutes{0};
  }
  // The date was cut off before, so a '-' found here can't be one of its separators.
  const auto sign_pos = time.find_last_of("+-");
  if (sign_pos == std::string_view::npos) return std::nullopt;
  std::string_view zone = time.substr(sign_pos + 1);
  time = time.substr(0, sign_pos);
  std::string digits;
  if (zone.size() == 5 && zone[2] == ':') {
    digits = std::string(zone.substr(0, 2)) + std::string(zone.substr(3, 2));
  } else if (zone.size() == 4 || zone.size() == 2) {
    digits = std::string(zone);
  } else {
    bad_text(original);
  }
  if (!all_digits(digits)) bad_text(original);
  const int hours = std::stoi(digits.substr(0, 2));
  const int mins = digits.size() == 4 ? std::stoi(digits.substr(2, 2)) : 0;
  if (hours > 23 || mins > 59) bad_text(original);
  const minutes offset{hours * 60 + mins};
  // The sign is read by counting back from the end of `original`, which must therefore end exactly
  // where the zone does; parse passes its trimmed text for this reason. "-05:30" gives -330
  // minutes.
  return original[original.size() - zone.size() - 1] == '-' ? -offset : offset;
}

}  // namespace

DateTime::DateTime(Instant instant)
    : fields_(LocalTime{instant.time_since_epoch()}), offset_(minutes{0}) {}

DateTime::DateTime(LocalTime fields, std::optional<minutes> offset)
    : fields_(fields), offset_(offset) {}

DateTime DateTime::parse(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) {
    rest.remove_suffix(1);
  }
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) {
    rest.remove_prefix(1);
  }
  if (rest.size() < 10) bad_text(text);
  const std::string_view date_part = rest.substr(0, 10);
  std::string_view time_part;
  if (rest.size() > 10) {
    if (rest[10] != 'T' && rest[10] != 't' && rest[10] != ' ') bad_text(text);
    time_part = rest.substr(11);
  }
  std::optional<minutes> offset;
  if (!time_part.empty()) offset = take_zone(rest, time_part);

  // Normalise the time to HH:MM:SS[.ffffff] so one date-library format reads every form.
  std::string time = time_part.empty() ? "00:00:00" : std::string(time_part);
  // "09:30" becomes "09:30:00".
  if (time.size() == 5) time += ":00";
  if (const auto dot = time.find_first_of(".,"); dot != std::string::npos) {
    time[dot] = '.';
    if (!all_digits(std::string_view(time).substr(dot + 1))) bad_text(text);
    // Keeps the dot and six digits: with the dot at index 8, the text is cut to 15 characters.
    if (time.size() > dot + 7) time.resize(dot + 7);  // finer than microseconds: truncated
  }
  // The length test comes first because the indexing after it relies on it. The widths are checked
  // here since the date library also accepts one-digit fields.
  if (time.size() < 8 || time[2] != ':' || time[5] != ':' ||
      !all_digits(std::string_view(time).substr(0, 2)) ||
      !all_digits(std::string_view(time).substr(3, 2)) ||
      !all_digits(std::string_view(time).substr(6, 2))) {
    bad_text(text);
  }

  std::istringstream in(std::string(date_part) + "T" + time);
  LocalTime fields;
  in >> date::parse("%Y-%m-%dT%H:%M:%S", fields);
  // Text left over after the seconds is an error too, not just a failed read.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) bad_text(text);
  return DateTime(fields, offset);
}

Instant DateTime::to_instant() const {
  // Local time is ahead of UTC by the offset, so 12:00 at +02:00 is 10:00 UTC.
  const Instant instant = Instant{fields_.time_since_epoch()} - offset_.value_or(minutes{0});
  // The wire form has four-digit years: an instant outside 0001..9999 in UTC cannot be written.
  static constexpr Instant kFirst{date::sys_days{date::year{1} / 1 / 1}.time_since_epoch()};
  // Exclusive, so the last microsecond of 9999 still passes.
  static constexpr Instant kEnd{date::sys_days{date::year{10000} / 1 / 1}.time_since_epoch()};
  if (instant < kFirst || instant >= kEnd) {
    throw TimestampError(
        fmt::format("Timestamp outside the years 1 to 9999 in UTC: '{}'", iso()));
  }
  return instant;
}

std::string DateTime::iso() const {
  std::string text = format_fields(fields_);
  text[10] = 'T';
  if (offset_) {
    const auto total = offset_->count();
    // Splitting the magnitude keeps the minus sign out of both parts: -90 gives "-01:30".
    const auto magnitude = total < 0 ? -total : total;
    text += fmt::format("{}{:02}:{:02}", total < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  return text;
}

Instant truncate_to_millis(Instant instant) {
  // floor, not duration_cast: an instant before 1970 must not move up either.
  return std::chrono::floor<std::chrono::milliseconds>(instant);
}

std::string format_iso(Instant instant) { return DateTime(instant).iso(); }

std::string format_fields(LocalTime fields) {
  // Rounding down keeps the time of day non-negative before 1970: one microsecond before the epoch
  // is 23:59:59.999999 of the previous day.
  const auto day = std::chrono::floor<date::days>(fields);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<microseconds> tod{fields - day};
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", int(ymd.year()),
                                 unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                                 tod.minutes().count(), tod.seconds().count());
  if (const auto micros = tod.subseconds().count(); micros != 0) {
    text += fmt::format(".{:06}", micros);
  }
  return text;
}

Instant now() {
  return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

}  // namespace hl_core
