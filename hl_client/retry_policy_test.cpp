// The retry policy: what each answer means, and the pauses between tries.
#include "hl_client/retry_policy.hpp"

#include <gtest/gtest.h>

namespace hl_client {
namespace {

using namespace std::chrono_literals;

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
    EXPECT_EQ(verdict_of_status(row.status), row.verdict) << row.status;
  }
}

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

TEST(RetryPolicy, PausesGrowToTheCapWithJitterAndStartOverWhenReset) {
  Backoff backoff(500ms, 60s);
  const std::chrono::milliseconds expected[] = {500ms, 1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (const auto base : expected) {
    const auto pause = backoff.next();
    EXPECT_GE(pause, base * 8 / 10);
    EXPECT_LE(pause, base * 12 / 10);
  }
  EXPECT_EQ(backoff.failures(), 9);
  // The server's word replaces the pause.
  EXPECT_EQ(backoff.next("3"), 3s);
  backoff.reset();
  EXPECT_LE(backoff.next(), 600ms);
}

}  // namespace
}  // namespace hl_client
