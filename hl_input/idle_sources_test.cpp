// The idle-time sources of Wayland sessions, read directly: GNOME's idle monitor (a stand-in
// on a private bus).
#include "hl_input/idle_sources_linux.hpp"

#include <gtest/gtest.h>

#include "testsupport/desktop_bus.hpp"
#include "testsupport/idle_monitor.hpp"
#include "testsupport/log_capture.hpp"

namespace hl_input {
namespace {

TEST(GnomeIdleMonitorSource, PassesIdleTimesOnAndWaitsOutTheMonitorsAbsence) {
  hl_testsupport::GnomeIdleMonitorService monitor(
      hl_testsupport::session_bus_for_tests().address());
  hl_testsupport::LogCapture log;
  GnomeIdleMonitor source;
  // The monitor counts on while the call travels: a few milliseconds at most.
  for (const auto& [milliseconds, seconds] :
       {std::pair{0, 0.0}, {12'345, 12.345}, {3'600'000, 3600.0}, {250, 0.25}}) {
    monitor.set_idle_ms(milliseconds);
    const auto read = source.seconds_since_last_input();
    ASSERT_TRUE(read.has_value());
    EXPECT_NEAR(*read, seconds, 0.05) << milliseconds;
  }
  monitor.vanish();
  EXPECT_EQ(source.seconds_since_last_input(), std::nullopt);
  EXPECT_EQ(source.seconds_since_last_input(), std::nullopt);
  monitor.set_idle_ms(500);
  monitor.appear();
  EXPECT_NEAR(source.seconds_since_last_input().value_or(-1), 0.5, 0.05);
  EXPECT_EQ(log.count("[WARNING]: The GNOME idle monitor does not answer, sending nothing until "
                      "it does: "),
            1);
  EXPECT_EQ(log.count("[INFO ]: The GNOME idle monitor answers again"), 1);
}

}  // namespace
}  // namespace hl_input
