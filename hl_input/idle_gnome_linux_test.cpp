// GNOME's idle monitor as an idle-time source, read directly: a stand-in monitor on a private
// bus, and the real one of a headless GNOME Shell.
#include "hl_input/idle_linux.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_gnome.hpp"
#include "testsupport/idle_monitor.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/wait.hpp"

namespace hl_input {
namespace {

TEST(GnomeIdleSource, PassesIdleTimesOnAndWaitsOutTheMonitorsAbsence) {
  hl_testsupport::GnomeIdleMonitorService monitor(
      hl_testsupport::session_bus_for_tests().address());
  hl_testsupport::LogCapture log;
  GnomeIdleSource source;
  // The monitor counts on while the call travels: a few milliseconds at most.
  for (const auto& [milliseconds, seconds] :
       {std::pair{0, 0.0}, {12'345, 12.345}, {3'600'000, 3600.0}, {250, 0.25}}) {
    monitor.set_idle_ms(milliseconds);
    const auto read = seconds_since_last_input(source);
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(*read, seconds, 0.05) << milliseconds;
  }
  monitor.vanish();
  EXPECT_EQ(seconds_since_last_input(source), std::nullopt);
  EXPECT_EQ(seconds_since_last_input(source), std::nullopt);
  monitor.set_idle_ms(500);
  monitor.appear();
  EXPECT_NEAR(seconds_since_last_input(source).value_or(-1), 0.5, 0.05);
  EXPECT_EQ(log.count("[WARNING]: The GNOME idle monitor does not answer, sending nothing until "
                      "it does: "),
            1);
  EXPECT_EQ(log.count("[INFO ]: The GNOME idle monitor answers again"), 1);
}

// The monitor's watch, asked for once somebody listens, tells the user's return to the
// subscriptions that live, and to none that has ended.
TEST(GnomeIdleSource, TellsTheReturnToTheLiveSubscriptionsOnly) {
  hl_testsupport::GnomeIdleMonitorService monitor(
      hl_testsupport::session_bus_for_tests().address());
  GnomeIdleSource source;
  std::mutex mutex;
  std::condition_variable told;
  int ended_calls = 0;
  int kept_calls = 0;
  const auto counter = [&](int& calls) {
    return [&] {
      std::lock_guard lock(mutex);
      ++calls;
      told.notify_all();
    };
  };
  const auto away_and_back_until = [&](auto done) {
    monitor.set_idle_ms(2'000);
    EXPECT_NEAR(seconds_since_last_input(source).value_or(-1), 2.0, 0.05);  // asks for a watch
    monitor.set_idle_ms(0);
    std::unique_lock lock(mutex);
    return told.wait_for(lock, std::chrono::seconds(10), done);
  };
  auto ended = source.on_return(counter(ended_calls));
  // The later subscription is told last: once it has been, the ended one would have been too.
  const auto kept = source.on_return(counter(kept_calls));
  ASSERT_TRUE(ended && kept);
  ASSERT_TRUE(away_and_back_until([&] { return kept_calls == 1; }));
  EXPECT_EQ(ended_calls, 1);
  ended.reset();
  ASSERT_TRUE(away_and_back_until([&] { return kept_calls == 2; }));
  EXPECT_EQ(ended_calls, 1);
}

// The Shell's own monitor: the idle time grows while nobody touches anything, and input (a
// virtual pointer's, which the Shell counts as the user's) ends it and is told as a return.
TEST(GnomeIdleSource, FollowsARealShellsIdleTimeAndTellsTheReturn) {
  hl_testsupport::HeadlessGnome gnome(hl_testsupport::session_bus_for_tests().address(), {});
  GnomeIdleSource source;
  std::mutex mutex;
  std::condition_variable told;
  int returns = 0;
  const auto subscription = source.on_return([&] {
    std::lock_guard lock(mutex);
    ++returns;
    told.notify_all();
  });
  ASSERT_TRUE(subscription);
  const auto round = [&](int expected_returns) {
    double last = -1;
    bool growing = true;
    // Past a second, where the source asks the monitor for a watch.
    const bool away = hl_testsupport::eventually(
        [&] {
          const double now = seconds_since_last_input(source).value_or(-1);
          growing = growing && now >= last;
          last = now;
          return now >= 1.2;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(100));
    ASSERT_TRUE(away) << last;
    EXPECT_TRUE(growing);
    gnome.move_pointer();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(
        told.wait_for(lock, std::chrono::seconds(10), [&] { return returns == expected_returns; }));
    lock.unlock();
    EXPECT_LT(seconds_since_last_input(source).value_or(-1), 1.0);
    EXPECT_GE(seconds_since_last_input(source).value_or(-1), 0.0);
  };
  round(1);
  round(2);  // a watch fires once: the next is asked for at the next idleness
}

}  // namespace
}  // namespace hl_input
