#include "hl_core/event.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/log_capture.hpp"
#include "testsupport/times.hpp"

namespace hl_core {
namespace {

using namespace std::chrono_literals;
using hl_testsupport::LogCapture;

// Only the start of the message: normalise adds the wall-clock fields, so a test counts this
// prefix or appends the fields it expects.
const char* const kZoneWarning = "timestamp without timezone found, using UTC: ";
const char* const kNowWarning =
    "Event initializer did not receive a timestamp argument, using now as timestamp";

using hl_testsupport::at;

TEST(EventTimestamp, NormalisesTextAndValues) {
  const struct {
    TimestampInput input;
    const char* stored;
    bool warns;
  } rows[] = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01T08:00:00+00:00", false},
      {"2024-03-01T10:00:00-05:30", "2024-03-01T15:30:00+00:00", false},
      {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00+00:00", false},
      {"2024-03-01T08:00:00.123999+00:00", "2024-03-01T08:00:00.123000+00:00", false},
      {"2024-03-01T08:00:00.250+00:00", "2024-03-01T08:00:00.250000+00:00", false},
      {"2024-03-01T08:00:00.0009999999Z", "2024-03-01T08:00:00+00:00", false},
      {"2024-03-01 08:00:00+0100", "2024-03-01T07:00:00+00:00", false},
      {"2024-03-01T08:00:00", "2024-03-01T08:00:00+00:00", true},
      {"2024-03-01", "2024-03-01T00:00:00+00:00", true},
      {Instant{at("2024-03-01T08:00:00Z") + 123999us}, "2024-03-01T08:00:00.123000+00:00", false},
      {LocalTime{at("2024-03-01T08:00:00Z").time_since_epoch() + 5500us},
       "2024-03-01T08:00:00.005000+00:00", true},
      // Before 1970 the sub-second part still only ever moves down.
      {Instant{at("1969-12-31T23:59:59Z") + 999999us}, "1969-12-31T23:59:59.999000+00:00", false},
  };
  for (const auto& row : rows) {
    // A new capture for each row keeps one row's warning out of the next row's count.
    LogCapture log;
    const Event event(nullptr, row.input);
    EXPECT_EQ(event.to_json_dict()["timestamp"], row.stored);
    EXPECT_EQ(log.count(kZoneWarning), row.warns ? 1 : 0) << row.stored;
  }
}

TEST(EventTimestamp, ZonelessWarningNamesTheFields) {
  LogCapture log;
  Event(nullptr, "2024-03-01T08:00:00.123456");
  Event(nullptr, "2024-03-01T09:00:00");
  // The fields are truncated before they are logged, so .123456 appears as .123000.
  EXPECT_TRUE(log.contains(std::string(kZoneWarning) + "2024-03-01 08:00:00.123000"));
  // Whole seconds are printed without a fraction. The trailing spaces and parenthesis belong to
  // what follows the message in the captured line; matching them shows that nothing comes after
  // the seconds.
  EXPECT_TRUE(log.contains(std::string(kZoneWarning) + "2024-03-01 09:00:00  ("));
}

TEST(EventTimestamp, MissingTimestampIsNowTruncatedWithWarning) {
  LogCapture log;
  // The lower bound is truncated like the stored value. Otherwise an event stamped within the same
  // millisecond would seem too early: a clock at .123456 is stored as .123000.
  const Instant before = truncate_to_millis(now());
  const Event event;
  const Instant after = now();
  EXPECT_GE(event.timestamp(), before);
  EXPECT_LE(event.timestamp(), after);
  // The count is in microseconds, so no remainder by 1000 means whole milliseconds.
  EXPECT_EQ(event.timestamp().time_since_epoch().count() % 1000, 0);
  EXPECT_EQ(log.count(kNowWarning), 1);
}

// Covers a plain word, a month and an hour out of range, an offset of one digit, a wrong
// separator, empty text and a day February lacks. The message has to quote the input, which for
// empty text means a bare pair of quotes.
TEST(EventTimestamp, BadTextIsAnErrorNamingTheText) {
  for (const char* text : {"yesterday", "2024-13-01T00:00:00Z", "2024-03-01T25:00:00Z",
                           "2024-03-01T08:00:00+2", "2024-03-01X08:00:00", "", "2024-02-30"}) {
    try {
      Event(nullptr, text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const TimestampError& error) {
      EXPECT_NE(std::string(error.what()).find(std::string("'") + text + "'"), std::string::npos)
          << error.what();
    }
  }
}

// The fields themselves are valid; the offset moves them out of range. 23:30 on the last day at
// -01:00 is 00:30 UTC in the year 10000, and 00:30 on the first day at +01:00 falls in the year
// before 1.
TEST(EventTimestamp, OutsideTheFourDigitYearsIsAnErrorNamingIt) {
  for (const char* text : {"9999-12-31T23:30:00-01:00", "0001-01-01T00:30:00+01:00"}) {
    try {
      Event(nullptr, text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const TimestampError& error) {
      EXPECT_NE(std::string(error.what()).find("outside the years 1 to 9999"), std::string::npos)
          << error.what();
      // The first 19 characters are the date and time without the offset, so the message must show
      // the fields as given, not converted to UTC.
      EXPECT_NE(std::string(error.what()).find(std::string(text).substr(0, 19)),
                std::string::npos)
          << error.what();
    }
  }
  // The last and first writable instants stay.
  EXPECT_EQ(Event(nullptr, "9999-12-31T23:30:00+01:00").to_json_dict()["timestamp"],
            "9999-12-31T22:30:00+00:00");
  EXPECT_EQ(Event(nullptr, "0001-01-01T00:30:00-00:30").to_json_dict()["timestamp"],
            "0001-01-01T01:00:00+00:00");
}

TEST(EventDuration, OutOfRangeSecondsAreRejectedLikeNaN) {
  // 9.3e12 seconds lie just past the limit of about 9.22e12, while the 9.2e12 below still fits.
  // 1e308 is finite but becomes infinite when scaled to microseconds.
  for (const double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 9.3e12, -9.3e12, 1e308}) {
    try {
      seconds_to_duration(seconds);
      ADD_FAILURE() << "accepted " << seconds;
    } catch (const EventError& error) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(std::string(error.what()).rfind("Couldn't parse duration of invalid value", 0), 0u)
          << error.what();
    }
  }
  EXPECT_EQ(seconds_to_duration(9.2e12), Duration{9'200'000'000'000'000'000});
  // The constructor reaches the same range check through DurationInput.
  EXPECT_THROW(Event(nullptr, "2024-03-01T08:00:00Z", 1e13), EventError);
}

TEST(EventDuration, AcceptsSpansAndSecondsOnly) {
  const struct {
    DurationInput input;
    Duration stored;
    const char* text;
  } rows[] = {
      {5, 5s, "5.0"},
      {1.5, 1500ms, "1.5"},
      {2500ms, 2500ms, "2.5"},
      {0.000001, 1us, "1e-06"},
      {-3.0, -3s, "-3.0"},
  };
  for (const auto& row : rows) {
    const Event event(nullptr, "2024-03-01T08:00:00Z", row.input);
    EXPECT_EQ(event.duration(), row.stored);
    EXPECT_EQ(to_json_text(event.to_json_dict()["duration"]), row.text);
  }
  Event event(nullptr, "2024-03-01T08:00:00Z");
  // A Json argument selects the JSON overload, which does not convert: even the text "5" is
  // refused.
  for (const Json& bad : {Json("5"), Json(nullptr), Json::array(), Json(true)}) {
    try {
      event.set_duration(bad);
      ADD_FAILURE() << "accepted " << bad.dump();
    } catch (const EventError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("Couldn't parse duration of invalid type ") + bad.type_name());
    }
  }
}

TEST(EventJson, WritesExactText) {
  Json data = Json::object();
  data["app"] = "Caf\u00e9 \U0001F600";
  data["count"] = 3;
  data["ratio"] = 2.0;
  Event event(nullptr, "2024-03-01T10:00:00.250+02:00", 5, data);
  event.set("extra", "kept");
  EXPECT_EQ(event.to_json_str(),
            R"({"id": null, "timestamp": "2024-03-01T08:00:00.250000+00:00", "duration": 5.0, )"
            R"("data": {"app": "Caf\u00e9 \ud83d\ude00", "count": 3, "ratio": 2.0}, )"
            R"("extra": "kept"})");
  EXPECT_EQ(Event(42, "2024-03-01T08:00:00Z").to_json_str(),
            R"({"id": 42, "timestamp": "2024-03-01T08:00:00+00:00", "duration": 0.0, "data": {}})");
  EXPECT_EQ(Event(nullptr, "2024-03-01T08:00:00Z", 0, nullptr).to_json_dict()["data"],
            Json::object());
}

TEST(EventJson, RoundTripsThroughFromJsonDict) {
  const Json object = Json::parse(
      R"({"id": 7, "timestamp": "2024-03-01T08:00:00.5+00:00", "duration": 1.25,
          "data": {"status": "afk"}})");
  const Event event = Event::from_json_dict(object);
  EXPECT_EQ(event.id(), 7);
  EXPECT_EQ(event.duration(), 1250ms);
  EXPECT_EQ(event.data()["status"], "afk");
  // Equality ignores the id, so this compares timestamp, duration and data; the id is checked
  // separately above.
  EXPECT_EQ(Event::from_json_dict(event.to_json_dict()), event);
  EXPECT_EQ(event.get("data")["status"], "afk");  // lookup by key reaches the typed member
}

TEST(EventJson, FromJsonDictRejectsAndDefaults) {
  EXPECT_THROW(Event::from_json_dict(Json::parse(R"({"timestamp": "2024-03-01T08:00:00Z",
                                                     "duration": null})")),
               EventError);
  EXPECT_THROW(Event::from_json_dict(Json::parse(R"({"timestamp": "2024-03-01T08:00:00Z",
                                                     "bogus": 1})")),
               EventError);
  // Text that cannot be parsed surfaces as TimestampError, whereas a null duration or an unknown
  // member gives EventError.
  EXPECT_THROW(Event::from_json_dict(Json::parse(R"({"timestamp": "never"})")), TimestampError);
  LogCapture log;
  // Null timestamp and data count as not given: the event is stamped now, with one warning, and
  // gets an empty object.
  const Event stamped = Event::from_json_dict(Json::parse(R"({"timestamp": null, "data": null})"));
  EXPECT_EQ(log.count(kNowWarning), 1);
  EXPECT_EQ(stamped.data(), Json::object());
  EXPECT_TRUE(stamped.id().is_null());
}

TEST(EventCompare, EqualityIgnoresIdAndOrderFollowsTimestamp) {
  const auto data = Json::parse(R"({"a": 1, "b": {"c": 2}})");
  // Differs from data in member order at the top level and in 2.0 for 2; neither may affect
  // equality.
  const auto reordered = Json::parse(R"({"b": {"c": 2.0}, "a": 1})");
  const Event a(1, "2024-03-01T08:00:00Z", 5, data);
  EXPECT_EQ(a, Event(2, "2024-03-01T08:00:00Z", 5, reordered));
  EXPECT_NE(a, Event(1, "2024-03-01T08:00:00Z", 5, Json::parse(R"({"a": 2, "b": {"c": 2}})")));
  EXPECT_NE(a, Event(1, "2024-03-01T08:00:00Z", 6, data));
  EXPECT_NE(a, Event(1, "2024-03-01T08:00:01Z", 5, data));

  const Event later(nullptr, "2024-03-01T08:00:01Z", 0);
  const Event same_time_longer(nullptr, "2024-03-01T08:00:00Z", 100);
  EXPECT_LT(a, later);
  EXPECT_FALSE(later < a);
  // Neither event orders before the other, yet they are not equal, since durations and data
  // differ. Code that sorts or searches events must not take equal order for equality.
  EXPECT_FALSE(a < same_time_longer);
  EXPECT_FALSE(same_time_longer < a);
}

TEST(EventData, ChangesThroughTheAccessorStick) {
  Event event(nullptr, "2024-03-01T08:00:00Z");
  event.data()["$category"] = Json::array({"Work"});
  EXPECT_EQ(event.to_json_dict()["data"]["$category"][0], "Work");
  // The type check comes before the assignment in set_data, so a refused value leaves the stored
  // data as it was.
  EXPECT_THROW(event.set_data(Json::array()), EventError);
}

}  // namespace
}  // namespace hl_core
