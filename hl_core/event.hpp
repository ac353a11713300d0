#pragma once
// The event record: something that happened at an instant, lasted a while, and carries data.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "hl_core/json.hpp"
#include "hl_core/timestamp.hpp"

namespace hl_core {

/// A timestamp as callers may give it: an instant, zone-less wall-clock fields (taken as UTC
/// with a warning), a date-time with or without an offset, or ISO 8601 text.
class TimestampInput {
 public:
  template <class D>
  TimestampInput(std::chrono::sys_time<D> instant)  // NOLINT(google-explicit-constructor)
      : value_(DateTime(std::chrono::time_point_cast<std::chrono::microseconds>(instant))) {}
  template <class D>
  TimestampInput(date::local_time<D> fields)  // NOLINT(google-explicit-constructor)
      : value_(DateTime(std::chrono::time_point_cast<std::chrono::microseconds>(fields),
                        std::nullopt)) {}
  TimestampInput(DateTime value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  TimestampInput(std::string text) : value_(std::move(text)) {}  // NOLINT
  TimestampInput(const char* text) : value_(std::string(text)) {}  // NOLINT

  /// Normalises: parses text, truncates to milliseconds, warns about a missing zone and
  /// converts to UTC. Throws TimestampError for text that is not ISO 8601.
  Instant normalise() const;

 private:
  std::variant<DateTime, std::string> value_;
};

/// A duration as callers may give it: a time span, or a real number of seconds.
class DurationInput {
 public:
  template <class R, class P>
  DurationInput(std::chrono::duration<R, P> span)  // NOLINT(google-explicit-constructor)
      : value_(std::chrono::round<Duration>(span)) {}
  DurationInput(double seconds) : value_(seconds) {}  // NOLINT(google-explicit-constructor)
  DurationInput(int seconds) : value_(double(seconds)) {}  // NOLINT(google-explicit-constructor)

  Duration to_duration() const;

 private:
  std::variant<Duration, double> value_;
};

/// A member or argument of the wrong kind ("Couldn't parse duration of invalid type ...",
/// unknown members in a server object).
class EventError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// `seconds` as a time span rounded to the microsecond. Throws EventError ("Couldn't parse
/// duration of invalid value ...") for NaN, infinities and spans beyond the range of Duration
/// (about ±292 000 years), which would otherwise wrap.
Duration seconds_to_duration(double seconds);

/// The record every subsystem exchanges. Four typed members (id, timestamp, duration, data)
/// plus further members in the order they were added, which only the JSON form carries.
class Event {
 public:
  /// Without a timestamp the event is stamped now (with a warning). Empty or null data give an
  /// empty object. Throws TimestampError / EventError for bad inputs.
  explicit Event(Json id = nullptr, std::optional<TimestampInput> timestamp = std::nullopt,
                 DurationInput duration = Duration::zero(), Json data = Json::object());

  /// Builds an event from a server object. Null members count as not given, except a null
  /// "duration"; a member other than the four is an error.
  static Event from_json_dict(const Json& object);

  /// Null when the event has no identifier.
  const Json& id() const { return id_; }
  void set_id(Json id);

  Instant timestamp() const { return timestamp_; }
  void set_timestamp(const TimestampInput& timestamp);

  Duration duration() const { return duration_; }
  void set_duration(const DurationInput& duration);
  /// Accepts a JSON number of seconds; any other JSON type is an EventError.
  void set_duration(const Json& seconds);

  /// The event's own data object: changes through it change the event. Copies of an event
  /// share one data object until one of them asks for it mutably, so read through a const
  /// event where nothing is changed.
  Json& data();
  const Json& data() const { return *data_; }
  /// Null stores an empty object; anything but an object or null is an EventError.
  void set_data(Json data);

  /// A member by key: the typed members under "id", "timestamp", "duration" and "data"
  /// (in their JSON form), else an extra member, else null.
  Json get(std::string_view key) const;
  /// Sets a member by key, routing the four names through their setters.
  void set(const std::string& key, Json value);

  /// The JSON form: "id", "timestamp" (ISO 8601), "duration" (seconds, float), "data", then
  /// the extra members in order.
  Json to_json_dict() const;
  /// The JSON form as text (see to_json_text).
  std::string to_json_str() const;

  /// Equal timestamps, durations and data (deep, order-insensitive); id and extras ignored.
  friend bool operator==(const Event& a, const Event& b);
  /// Ordered by timestamp alone.
  friend bool operator<(const Event& a, const Event& b) { return a.timestamp_ < b.timestamp_; }
  friend bool operator>(const Event& a, const Event& b) { return b < a; }
  friend bool operator<=(const Event& a, const Event& b) { return !(b < a); }
  friend bool operator>=(const Event& a, const Event& b) { return !(a < b); }

 private:
  Json id_;
  Instant timestamp_;
  Duration duration_{0};
  // Copy-on-write: transforms copy events by the million and change few of them.
  std::shared_ptr<Json> data_;
  std::shared_ptr<Json> extra_;  // null while there are no extra members
};

/// A readable rendering for log lines.
std::string to_string(const Event& event);

}  // namespace hl_core
