// The virtual clock, on which the programs' timing tests run: time moves only through the test,
// each sleeper waking at its own deadline, the monotonic clock leaving out a suspend.
#include "hl_core/clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "testsupport/times.hpp"

namespace hl_core {
namespace {

using namespace std::chrono_literals;
using hl_testsupport::at;

TEST(VirtualClock, WakesTheSleeperAtEachDeadlineAndLeavesASuspendOutOfTheMonotonicTime) {
  const Instant start = at("2026-03-02T12:00:00Z");
  VirtualClock clock(start, 1);
  std::vector<Instant> woke;
  std::vector<Duration> monotonic;
  std::thread sleeper([&] {
    // Every 5 s of the wall clock, as a program's windows.
    while (clock.sleep_until(clock.now() + 5s)) {
      woke.push_back(clock.now());
      monotonic.push_back(clock.monotonic());
    }
  });
  clock.wait_until_idle();
  clock.advance_to(start + 12s);
  EXPECT_EQ(clock.now(), start + 12s);
  clock.suspend(60s);  // the sleep due at 15 s ends at the wake-up, at once
  clock.wait_until_idle();
  clock.advance(5s);
  clock.stop();
  sleeper.join();
  EXPECT_EQ(woke, (std::vector<Instant>{start + 5s, start + 10s, start + 72s, start + 77s}));
  EXPECT_EQ(monotonic, (std::vector<Duration>{5s, 10s, 12s, 17s}));
  EXPECT_FALSE(clock.sleep_for(1s)) << "every sleep after the stop ends at once";
}

// A wall clock set back or ahead: a sleep for a span keeps its length, one until an instant
// keeps its instant; the monotonic and boot clocks go on as if nothing happened, and only a
// suspend parts them.
TEST(VirtualClock, AStepMovesTheWallClockAloneAndSleepsForASpanKeepTheirLength) {
  const Instant start = at("2026-03-02T12:00:00Z");
  const struct {
    const char* name;
    bool span;       // sleep_for(5 s) from the start, else sleep_until(start + 5 s)
    Duration step;   // 2 s after the start
    Instant woke;    // on the wall clock
    Duration awake;  // monotonic() at the wake-up
  } rows[] = {
      {"a span, stepped back", true, -std::chrono::hours(1), start + 5s - std::chrono::hours(1),
       5s},
      {"a span, stepped ahead", true, std::chrono::hours(1), start + 5s + std::chrono::hours(1),
       5s},
      {"an instant, stepped back", false, -std::chrono::hours(1), start + 5s,
       std::chrono::hours(1) + 5s},
      {"an instant, stepped ahead: it has passed", false, std::chrono::hours(1),
       start + 2s + std::chrono::hours(1), 2s},
  };
  for (const auto& row : rows) {
    VirtualClock clock(start, 1);
    std::optional<Instant> woke;
    Duration awake{};
    Duration boot{};
    std::thread sleeper([&] {
      if (row.span ? clock.sleep_for(5s) : clock.sleep_until(start + 5s)) woke = clock.now();
      awake = clock.monotonic();
      boot = clock.boot_time();
      clock.sleep_until(Instant::max());  // asleep until the stop, for advance() to go on
    });
    clock.wait_until_idle();
    clock.advance(2s);
    clock.step(row.step);
    EXPECT_EQ(clock.monotonic(), 2s) << row.name;
    clock.advance(std::chrono::hours(2));
    clock.suspend(10s);
    EXPECT_EQ(clock.boot_time() - clock.monotonic(), 10s) << row.name;
    clock.stop();
    sleeper.join();
    EXPECT_EQ(woke, row.woke) << row.name;
    EXPECT_EQ(awake, row.awake) << row.name;
    EXPECT_EQ(boot, awake) << row.name << ": no suspend";
  }
}

// The system's boot clock, in the units of the monotonic one: awake, the two move together.
TEST(RealClock, TheBootClockMovesWithTheMonotonicOneWhileAwake) {
  RealClock clock;
  const Duration monotonic = clock.monotonic();
  const Duration boot = clock.boot_time();
  EXPECT_TRUE(clock.sleep_for(100ms));
  const Duration awake = clock.monotonic() - monotonic;
  EXPECT_GE(awake, 100ms);
  EXPECT_LE(std::chrono::abs((clock.boot_time() - boot) - awake), kClockStepTolerance);
}

TEST(VirtualClock, AWakeEndsTheSleepInProgressEarly) {
  const Instant start = at("2026-03-02T12:00:00Z");
  VirtualClock clock(start, 1);
  bool slept = false;
  std::thread sleeper([&] { slept = clock.sleep_until(start + std::chrono::hours(1)); });
  clock.wait_until_idle();
  clock.wake();
  sleeper.join();
  EXPECT_TRUE(slept);
  EXPECT_EQ(clock.now(), start);
}

}  // namespace
}  // namespace hl_core
