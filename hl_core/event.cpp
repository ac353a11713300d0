/*
 * Converts loosely typed input into what an event stores: a UTC instant in whole milliseconds, a
 * duration in microseconds and a JSON object. The constructor, from_json_dict and set by key lead
 * to the same conversions, so a bad timestamp, duration or data value is refused on each route.
 * Copies of an event share their data and extra members; data() and set clone a shared object
 * before it can change.
 */
#include "hl_core/event.hpp"

#include <fmt/format.h>

#include <cmath>

#include "hl_core/log.hpp"

namespace hl_core {
namespace {

// Fetched on first use and then kept, so the lookup happens once and not during static
// initialisation.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = get_logger("hl_core.event");
  return log;
}

// get, set and to_json_dict spell out the same four names, so a new typed member has to be added
// there as well.
bool is_typed_member(std::string_view key) {
  return key == "id" || key == "timestamp" || key == "duration" || key == "data";
}

}  // namespace

Duration seconds_to_duration(double seconds) {
  const double micros = std::round(seconds * 1e6);
  // 2^63 is exact as a double; anything at or past it (and NaN) cannot be held.
  constexpr double kLimit = 9223372036854775808.0;
  // Phrased as a negated in-range test because comparisons with NaN are false, which sends NaN to
  // the throw. The check must precede the cast, whose result is undefined out of range: 9.3e12
  // seconds are 9.3e18 microseconds, past 2^63.
  if (!(micros >= -kLimit && micros < kLimit)) {
    throw EventError(fmt::format("Couldn't parse duration of invalid value {}", seconds));
  }
  return Duration{static_cast<Duration::rep>(micros)};
}

Instant TimestampInput::normalise() const {
  const DateTime value = std::holds_alternative<std::string>(value_)
                             ? DateTime::parse(std::get<std::string>(value_))
                             : std::get<DateTime>(value_);
  // floor, not a cast, which would round towards zero: one microsecond before 1970 must become
  // 23:59:59.999, not midnight.
  const LocalTime fields = std::chrono::floor<std::chrono::milliseconds>(value.fields());
  if (!value.has_zone()) {
    SPDLOG_LOGGER_WARN(logger(), "timestamp without timezone found, using UTC: {}",
                       format_fields(fields));
  }
  return DateTime(fields, value.offset()).to_instant();
}

Duration DurationInput::to_duration() const {
  // A span was already rounded to microseconds by the constructor; only a number of seconds still
  // needs the range check.
  if (const auto* span = std::get_if<Duration>(&value_)) return *span;
  return seconds_to_duration(std::get<double>(value_));
}

Event::Event(Json id, std::optional<TimestampInput> timestamp, DurationInput duration,
             Json data)
    : id_(std::move(id)) {
  if (!timestamp) {
    SPDLOG_LOGGER_WARN(logger(),
                       "Event initializer did not receive a timestamp argument, using now as "
                       "timestamp");
    // The clock value goes through set_timestamp like any other input, so it is truncated to
    // milliseconds too.
    timestamp = TimestampInput(hl_core::now());
  }
  set_timestamp(*timestamp);
  set_duration(duration);
  // Leaves data_ non-null, which the accessors and operator== rely on when they dereference it.
  set_data(std::move(data));
}

// Unknown members are refused before anything is built. Extras added with set are written at the
// top level by to_json_dict, so such an object is not accepted back.
Event Event::from_json_dict(const Json& object) {
  if (!object.is_object()) {
    throw EventError(fmt::format("An event must be a JSON object, not {}", object.type_name()));
  }
  for (const auto& [key, value] : object.items()) {
    if (!is_typed_member(key)) {
      throw EventError(fmt::format("Event got an unexpected member '{}'", key));
    }
  }
  // Tells an absent member (nullptr) from one that is present but null, a difference that matters
  // for "duration".
  auto member = [&](const char* key) -> const Json* {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  };
  std::optional<TimestampInput> timestamp;
  if (const Json* ts = member("timestamp"); ts && !ts->is_null()) {
    if (!ts->is_string()) {
      throw EventError(fmt::format("Couldn't parse timestamp of invalid type {}", ts->type_name()));
    }
    timestamp = TimestampInput(ts->get<std::string>());
  }
  const Json* id = member("id");
  const Json* data = member("data");
  Event event(id ? *id : Json(nullptr), timestamp, Duration::zero(),
              data ? *data : Json::object());
  // The JSON overload refuses null and text; an absent member keeps the zero passed above.
  if (const Json* duration = member("duration")) event.set_duration(*duration);
  return event;
}

void Event::set_id(Json id) {
  if (!id.is_null() && !id.is_string() && !id.is_number_integer() && !id.is_number_unsigned()) {
    throw EventError(fmt::format("Event id must be null, a whole number or text, not {}",
                                 id.type_name()));
  }
  id_ = std::move(id);
}

void Event::set_timestamp(const TimestampInput& timestamp) { timestamp_ = timestamp.normalise(); }

void Event::set_duration(const DurationInput& duration) { duration_ = duration.to_duration(); }

void Event::set_duration(const Json& seconds) {
  // A JSON boolean is not a number, so true is an error and not one second.
  if (!seconds.is_number()) {
    throw EventError(
        fmt::format("Couldn't parse duration of invalid type {}", seconds.type_name()));
  }
  duration_ = seconds_to_duration(seconds.get<double>());
}

// Take the reference anew after copying the event: the copy shares the object, and a write through
// an older reference would show in both.
Json& Event::data() {
  // Another event shares the object: take a private copy before it can be changed.
  if (data_.use_count() > 1) data_ = std::make_shared<Json>(*data_);
  return *data_;
}

void Event::set_data(Json data) {
  if (data.is_null()) data = Json::object();
  if (!data.is_object()) {
    throw EventError(fmt::format("Event data must be a JSON object, not {}", data.type_name()));
  }
  data_ = std::make_shared<Json>(std::move(data));
}

Json Event::get(std::string_view key) const {
  if (key == "id") return id_;
  if (key == "timestamp") return format_iso(timestamp_);
  if (key == "duration") return std::chrono::duration<double>(duration_).count();
  if (key == "data") return *data_;
  if (!extra_) return nullptr;
  auto found = extra_->find(key);
  return found == extra_->end() ? Json(nullptr) : *found;
}

void Event::set(const std::string& key, Json value) {
  if (key == "id") {
    set_id(std::move(value));
  } else if (key == "timestamp") {
    if (!value.is_string()) {
      throw EventError(
          fmt::format("Couldn't parse timestamp of invalid type {}", value.type_name()));
    }
    set_timestamp(value.get<std::string>());
  } else if (key == "duration") {
    set_duration(value);
  } else if (key == "data") {
    set_data(std::move(value));
  } else {
    // The first extra creates the object, a shared one is cloned, and a sole owner is changed in
    // place.
    if (!extra_) {
      extra_ = std::make_shared<Json>(Json::object());
    } else if (extra_.use_count() > 1) {
      extra_ = std::make_shared<Json>(*extra_);
    }
    (*extra_)[key] = std::move(value);
  }
}

Json Event::to_json_dict() const {
  Json object = Json::object();
  object["id"] = id_;
  object["timestamp"] = format_iso(timestamp_);
  object["duration"] = std::chrono::duration<double>(duration_).count();
  object["data"] = *data_;
  if (extra_) {
    // Extras cannot overwrite the typed members, because set sends those four names to their
    // setters.
    for (const auto& [key, value] : extra_->items()) object[key] = value;
  }
  return object;
}

std::string Event::to_json_str() const { return to_json_text(to_json_dict()); }

bool operator==(const Event& a, const Event& b) {
  // Copies that still share one data object compare equal by pointer, without the deep comparison.
  return a.timestamp_ == b.timestamp_ && a.duration_ == b.duration_ &&
         (a.data_ == b.data_ || json_equal(*a.data_, *b.data_));
}

std::string to_string(const Event& event) {
  return fmt::format("<Event id={} timestamp={} duration={}s data={}>",
                     to_json_text(event.id()), format_iso(event.timestamp()),
                     float_repr(std::chrono::duration<double>(event.duration()).count()),
                     to_json_text(event.data()));
}

}  // namespace hl_core
