#pragma once
// Instants, durations and date-times with an optional UTC offset, and their ISO 8601 text.

#include <date/date.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace hl_core {

/// A point in time, always UTC.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;
/// A signed time span.
using Duration = std::chrono::microseconds;
/// Wall-clock fields with no zone attached.
using LocalTime = date::local_time<std::chrono::microseconds>;

/// Timestamp text that is not ISO 8601.
class TimestampError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A date-time as a caller passed it: wall-clock fields and, when zone-aware, their UTC offset.
/// Query periods and event filters are sent with the offset they were given in.
class DateTime {
 public:
  /// Zone-aware, at UTC.
  DateTime(Instant instant);  // NOLINT(google-explicit-constructor)
  /// Zone-aware at `offset` from UTC when given, else zone-less.
  DateTime(LocalTime fields, std::optional<std::chrono::minutes> offset);

  /// Parses ISO 8601 text: a date, optionally "T" or a space and a time with optional seconds
  /// and fraction, optionally "Z" or an offset ±HH:MM / ±HHMM. Throws TimestampError.
  static DateTime parse(std::string_view text);

  const LocalTime& fields() const { return fields_; }
  const std::optional<std::chrono::minutes>& offset() const { return offset_; }
  bool has_zone() const { return offset_.has_value(); }
  /// The instant, taking zone-less fields as UTC. Throws TimestampError, naming the date-time,
  /// when the instant falls outside the years 1 to 9999 in UTC.
  Instant to_instant() const;
  /// "YYYY-MM-DDTHH:MM:SS[.ffffff][+HH:MM]": the fraction only when not zero, the offset only
  /// when zone-aware.
  std::string iso() const;

 private:
  LocalTime fields_;
  std::optional<std::chrono::minutes> offset_;
};

/// The instant truncated (never rounded) to whole milliseconds.
Instant truncate_to_millis(Instant instant);

/// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00", the wire form of an instant.
std::string format_iso(Instant instant);

/// "YYYY-MM-DD HH:MM:SS[.ffffff]": fields with a blank between date and time, no zone.
std::string format_fields(LocalTime fields);

/// The current time, UTC, at microsecond resolution.
Instant now();

}  // namespace hl_core
