// A break reminder on Windows: idle time from the system (GetLastInputInfo) with input from
// SendInput, shown through the Windows notifier.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hl_notify/breaks.hpp"
#include "hl_core/json.hpp"
#include "hl_notify/notifier.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/key_press_windows.hpp"

namespace hl_notify {
namespace {

TEST(WindowsBreaks, AReminderFromTheSystemsIdleTimeThroughTheNotifier) {
  hl_testsupport::LogCapture log;
  hl_core::RealClock clock;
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
  const auto shown = log.messages_after("Balloon taken: ");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(hl_core::Json::parse(shown[0]),
            hl_core::Json({{"title", "Time for a break"},
                           {"body", "2 s at the keyboard. 1 s away will do."}}));
}

}  // namespace
}  // namespace hl_notify
