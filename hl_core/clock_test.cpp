// The virtual clock, on which the programs' timing tests run: time moves only through the test,
// each sleeper waking at its own deadline, the monotonic clock leaving out a suspend.
#include "hl_core/clock.hpp"

#include <gtest/gtest.h>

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
