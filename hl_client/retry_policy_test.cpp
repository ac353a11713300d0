// The retry policy: what each answer means, and the pauses between tries.
#include "hl_client/retry_policy.hpp"

#include <gtest/gtest.h>

namespace hl_client {
namespace {

using namespace std::chrono_literals;

// The rows pin the borders between the groups. Among the listed 4xx codes, 408 and 429 count as
// outages like the 5xx ones, 404 has a verdict of its own, and the rest are refusals.
// Informational and redirect answers are outages too, so of the codes listed only the 2xx ones
// count as delivery.
TEST(RetryPolicy, WhatEachStatusMeans) {
  const struct {
    long status;
    Verdict verdict;
  } rows[] = {
      {200, Verdict::kDelivered}, {201, Verdict::kDelivered}, {204, Verdict::kDelivered},
      {100, Verdict::kOutage},    {301, Verdict::kOutage},    {302, Verdict::kOutage},
      {304, Verdict::kOutage},    {408, Verdict::kOutage},    {429, Verdict::kOutage},
      {500, Verdict::kOutage},    {502, Verdict::kOutage},    {503, Verdict::kOutage},
      {599, Verdict::kOutage},    {404, Verdict::kBucketGone}, {400, Verdict::kRefused},
      {401, Verdict::kRefused},   {403, Verdict::kRefused},   {409, Verdict::kRefused},
      {413, Verdict::kRefused},   {422, Verdict::kRefused},
  };
  for (const auto& row : rows) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the streamed status
    // tells which row failed.
    EXPECT_EQ(verdict_of_status(row.status), row.verdict) << row.status;
  }
}

// The clock is passed in, so dates give exact pauses: 07:00:30 less 07:00:00 is 30 s. No value
// means the header could not be read, which differs from a pause of zero, the result for "0" and
// for a date already past. A number too large for 64 bits must still give the 10 minute cap and
// not be taken for unreadable text.
TEST(RetryPolicy, RetryAfterInSecondsOrAsADate) {
  // 2026-12-16T07:00:00Z, a Wednesday.
  const hl_core::Instant now{std::chrono::seconds(1797404400)};
  const struct {
    const char* header;
    std::optional<std::chrono::milliseconds> pause;
  } rows[] = {
      {"", std::nullopt},
      {"120", 120s},
      {" 7 ", 7s},
      {"0", 0ms},
      {"Wed, 16 Dec 2026 07:00:30 GMT", 30s},
      {"Wed, 16 Dec 2026 06:59:00 GMT", 0ms},   // already past
      {"Wed, 16 Dec 2026 09:00:00 GMT", 10min}, // capped
      {"86400", 10min},
      {"99999999999999999999", 10min},
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(retry_after_pause(row.header, now), row.pause) << row.header;
  }
}

// The step doubles from 500 ms: the seventh is 32 s, and the eighth would be 64 s but stops at 60
// s. Jitter comes on top of the capped step, so a pause may reach 72 s.
TEST(RetryPolicy, PausesGrowToTheCapWithJitterAndStartOverWhenReset) {
  Backoff backoff(500ms, 60s);
  const std::chrono::milliseconds expected[] = {500ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (const auto base : expected) {
    const auto pause = backoff.next();
    // Multiplying before dividing keeps the whole-number arithmetic exact: 500 ms gives the bounds
    // 400 ms and 600 ms.
    EXPECT_GE(pause, base * 8 / 10);
    EXPECT_LE(pause, base * 12 / 10);
  }
  // Each call of next() counts as one failure, so nine pauses leave the count at nine.
  EXPECT_EQ(backoff.failures(), 9);
  backoff.reset();
  // The upper bound is enough to prove the reset: without it the pause would be at least 48 s.
  EXPECT_LE(backoff.next(), 600ms);
}

// The longer of the header's pause and the jittered step wins. Rows with equal bounds show that a
// pause taken from the header gets no jitter: "3" on the first try beats a step of at most 600 ms
// and gives exactly 3 s. After eight failures the step lies between 48 s and 72 s, so the same "3"
// changes nothing.
TEST(RetryPolicy, RetryAfterLengthensAPauseAndNeverShortensIt) {
  const hl_core::Instant now{std::chrono::seconds(1797404400)};  // 2026-12-16T07:00:00Z
  const struct {
    const char* header;
    int failures_before;  // steps already taken: 0 for the first pause (0.5 s), 8 for 60 s
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
  } rows[] = {
      {"3", 0, 3s, 3s},
      {"120", 8, 120s, 120s},
      {"86400", 0, 10min, 10min},
      {"Wed, 16 Dec 2026 07:00:30 GMT", 0, 30s, 30s},
      // A smaller wish than the step, or none that can be read: the step.
      {"3", 8, 48s, 72s},
      {"0", 0, 400ms, 600ms},
      {"0", 8, 48s, 72s},
      {"Wed, 16 Dec 2026 06:59:00 GMT", 8, 48s, 72s},
      {"-5", 8, 48s, 72s},
      {"soon", 3, 3200ms, 4800ms},
  };
  for (const auto& row : rows) {
    Backoff backoff(500ms, 60s);
    // These calls only move the step forward. Three of them use up 0.5 s, 1 s and 2 s, so the
    // pause under test starts from 4 s, or 3.2 s to 4.8 s with jitter.
    for (int k = 0; k < row.failures_before; ++k) backoff.next();
    const auto pause = backoff.next(row.header, now);
    EXPECT_GE(pause, row.at_least) << row.header << " after " << row.failures_before;
    EXPECT_LE(pause, row.at_most) << row.header << " after " << row.failures_before;
  }
}

// The look-up: what counts as "already stored" for a request that may have reached the server.
TEST(RetryPolicy, LookUpMatchesInsertsByIdentityAndHeartbeatsByCoverage) {
  const auto event = [](const char* text) {
    return hl_core::Event::from_json_dict(hl_core::Json::parse(text));
  };
  // This event spans 07:00:05 to 07:00:10, the range the stored events below are measured against.
  const auto sent = event(R"({"timestamp": "2026-12-16T07:00:05+00:00", "duration": 5.0,
                              "data": {"presses": 1}})");
  const struct {
    const char* name;
    // Selects the rule. An insert needs a stored event with the same start, duration and data; a
    // heartbeat is satisfied by a longer one that covers its whole span. The stored event from
    // 07:00:00 lasting 10 s ends at 07:00:10 and covers it, while one lasting 7 s ends three
    // seconds short.
    bool insert;
    const char* stored;
    bool there;
  } rows[] = {
      {"insert stored as sent", true,
       R"([{"id": 7, "timestamp": "2026-12-16T07:00:05+00:00", "duration": 5.0,
            "data": {"presses": 1}}])", true},
      {"insert inside a longer stored event of the same data", true,
       R"([{"timestamp": "2026-12-16T07:00:00+00:00", "duration": 10.0,
            "data": {"presses": 1}}])", false},
      {"insert with other data at its place", true,
       R"([{"timestamp": "2026-12-16T07:00:05+00:00", "duration": 5.0,
            "data": {"presses": 2}}])", false},
      {"heartbeat covered by a merged event", false,
       R"([{"timestamp": "2026-12-16T07:00:00+00:00", "duration": 10.0,
            "data": {"presses": 1}}])", true},
      {"heartbeat only partly covered", false,
       R"([{"timestamp": "2026-12-16T07:00:00+00:00", "duration": 7.0,
            "data": {"presses": 1}}])", false},
      {"members this client does not know", true,
       R"([{"id": 7, "timestamp": "2026-12-16T07:00:05+00:00", "duration": 5.0,
            "data": {"presses": 1}, "created": "2026-12-16T07:00:11+00:00", "v": [1]}])", true},
      {"nothing there", false, "[]", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(already_stored(row.insert, sent, stored_events(row.stored)), row.there) << row.name;
  }
  // An unreadable answer has to throw. If it were read as an empty list, it would pass for proof
  // that the event is not stored.
  for (const char* unreadable : {"<html><body>Sign in</body></html>", "{}", "[1, 2]",
                                 R"([{"timestamp": "yesterday"}])"}) {
    EXPECT_THROW(stored_events(unreadable), std::runtime_error) << unreadable;
  }
}

}  // namespace
}  // namespace hl_client
