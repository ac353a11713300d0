/*
 * Exercises heartbeat merging and folding on events built from clock times on one fixed day. The
 * merge tests check three outcomes together: the returned pointer, the resulting duration and an
 * unmoved start. The fold test then compares whole sequences, so it also catches changes in order
 * or data.
 */
#include "hl_transform/heartbeats.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/log_capture.hpp"

namespace hl_transform {
namespace {

using namespace std::chrono_literals;
using hl_core::Event;
using hl_core::Json;

const Json kData = Json::parse(R"({"status": "not-afk"})");

// The time may carry a fraction, such as 10:00:10.100, because it is pasted into an ISO timestamp
// with a zero UTC offset.
Event at(const char* time, double seconds, Json data = kData) {
  return Event(nullptr, std::string("2024-03-01T") + time + "+00:00", seconds, std::move(data));
}

TEST(HeartbeatMerge, FollowsThePulseWindow) {
  // With a last event of 10:00:00 plus 5s and a pulse of 5.1, the window closes at 10:00:10.100.
  // That instant still merges, giving 10.1 + 5 = 15.1s, while 10:00:10.200 does not.
  const struct {
    const char* name;
    Event last;
    Event heartbeat;
    double pulsetime;
    bool merges;
    hl_core::Duration duration;  // of the last event afterwards
  } rows[] = {
      {"inside window", at("10:00:00", 5), at("10:00:08", 5), 5.1, true, 13s},
      {"window end exactly", at("10:00:00", 5), at("10:00:10.100", 5), 5.1, true, 15100ms},
      {"past window end", at("10:00:00", 5), at("10:00:10.200", 5), 5.1, false, 5s},
      {"pulse 0, touching", at("10:00:00", 5), at("10:00:05", 5), 0, true, 10s},
      {"pulse 0, later", at("10:00:00", 5), at("10:00:05.001", 5), 0, false, 5s},
      {"starts before last", at("10:00:00", 5), at("09:59:59", 5), 100, false, 5s},
      {"wholly inside", at("10:00:00", 10), at("10:00:02", 3), 5, true, 10s},
      {"different data", at("10:00:00", 5),
       at("10:00:05", 5, Json::parse(R"({"status": "afk"})")), 5, false, 5s},
      {"same data other order", at("10:00:00", 5, Json::parse(R"({"a": 1, "b": 2})")),
       at("10:00:05", 5, Json::parse(R"({"b": 2, "a": 1.0})")), 0, true, 10s},
  };
  // Taken by value because heartbeat_merge modifies row.last, which a const reference to the table
  // would forbid.
  for (auto row : rows) {
    const Event before = row.last;
    Event* merged = heartbeat_merge(row.last, row.heartbeat, row.pulsetime);
    EXPECT_EQ(merged != nullptr, row.merges) << row.name;
    if (merged) {
      EXPECT_EQ(merged, &row.last) << row.name;
    }
    EXPECT_EQ(row.last.duration(), row.duration) << row.name;
    EXPECT_EQ(row.last.timestamp(), before.timestamp()) << row.name;
  }
}

TEST(HeartbeatMerge, PulseTimesBeyondRangeAreErrors) {
  Event last = at("10:00:00", 5);
  // A huge but representable pulse still merges; the larger, infinite and NaN values below must
  // fail in conversion instead of producing a bogus window.
  EXPECT_NE(heartbeat_merge(last, at("10:30:00", 5), 1e12), nullptr);
  for (const double pulsetime : {1e13, HUGE_VAL, std::nan("")}) {
    Event again = at("10:00:00", 5);
    EXPECT_THROW(heartbeat_merge(again, at("10:30:00", 5), pulsetime), hl_core::EventError)
        << pulsetime;
  }
}

TEST(HeartbeatMerge, RefusesNegativeDurationWithWarning) {
  hl_testsupport::LogCapture log;
  Event last = at("10:00:00", -1);
  // Data match and the start lies inside the window, which ends at 10:00:00 - 1s + 10s = 10:00:09,
  // so only the negative duration can cause this refusal.
  EXPECT_EQ(heartbeat_merge(last, at("10:00:00", 5), 10), nullptr);
  EXPECT_EQ(last.duration(), -1s);
  EXPECT_EQ(log.count("Merging heartbeats would result in a negative duration, refusing to merge."),
            1);
}

TEST(HeartbeatReduce, FoldsRunsAndKeepsOrder) {
  EXPECT_TRUE(heartbeat_reduce({}, 5).empty());

  auto reduced = heartbeat_reduce({at("10:00:00", 5), at("10:00:05", 5), at("10:00:10", 5)}, 1);
  ASSERT_EQ(reduced.size(), 1u);
  EXPECT_EQ(reduced[0], at("10:00:00", 15));

  const Json afk = Json::parse(R"({"status": "afk"})");
  // Every neighbour touches but differs in data, so nothing may merge, even though equal data
  // recurs two places later.
  std::vector<Event> alternating = {at("10:00:00", 5), at("10:00:05", 5, afk), at("10:00:10", 5),
                                    at("10:00:15", 5, afk)};
  const auto expected = alternating;
  EXPECT_EQ(heartbeat_reduce(std::move(alternating), 10), expected);
}

}  // namespace
}  // namespace hl_transform
