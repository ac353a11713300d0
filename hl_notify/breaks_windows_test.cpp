// A break reminder on Windows: idle time from the system (GetLastInputInfo) with input from
// SendInput, shown through the Windows notifier.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "hl_notify/breaks.hpp"
#include "hl_notify/notifier.hpp"
#include "testsupport/key_press_windows.hpp"

namespace hl_notify {
namespace {

TEST(WindowsBreaks, AReminderFromTheSystemsIdleTimeThroughTheNotifier) {
  std::mutex mutex;
  std::vector<detail::Balloon> shown;
  detail::_record_balloons([&](const detail::Balloon& balloon) {
    std::lock_guard lock(mutex);
    shown.push_back(balloon);
  });
  RealClock clock;
  std::atomic<bool> typing = true;
  std::thread typist([&] {
    while (typing) {
      hl_testsupport::press_a_key();
      Sleep(200);
    }
  });
  {
    Notifier notifier("HL", "file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png", 10);
    std::thread stopper([&] {
      // At most a minute, should the reminder never come.
      for (int k = 0; k < 600 && !clock.stopped(); ++k) Sleep(100);
      clock.stop();
    });
    break_loop(
        clock, {std::chrono::seconds(2), std::chrono::seconds(1), Duration::zero()},
        machine_idle_reader([] {}),
        [] { return false; },
        [&](Duration stretch) {
          notifier.show("Time for a break", break_reminder_body(stretch, std::chrono::seconds(1)));
          clock.stop();
          return true;
        });
    stopper.join();
  }
  typing = false;
  typist.join();
  detail::_record_balloons(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].accepted);
  EXPECT_EQ(shown[0].title, "Time for a break");
  EXPECT_EQ(shown[0].body, "2 s at the keyboard. 1 s away will do.");
}

}  // namespace
}  // namespace hl_notify
