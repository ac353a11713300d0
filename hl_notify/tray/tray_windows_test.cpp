// The notification area's icon under Wine's desktop: its menu opens on the callback message
// that a click posts, shows the state of that moment, and hands on the entry picked.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "hl_notify/tray/shell_icon_windows.hpp"
#include "hl_notify/tray/tray.hpp"
#include "testsupport/log_capture.hpp"

namespace hl_notify {
namespace {

struct Chosen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TrayChoice> choices;

  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return choices.size() >= count; });
  }
};

bool menu_shown() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu != nullptr && IsWindowVisible(menu)) return true;
    Sleep(50);
  }
  return false;
}

// Picks the `entry`-th entry of the open menu with the keyboard, as tray-choose does.
void pick(HWND window, int entry) {
  for (int k = 0; k < entry; ++k) PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
}

TEST(WindowsTray, TheMenuOpensOnAClickShowsTheHoldAndHandsOnTheChoice) {
  hl_testsupport::LogCapture log;
  Chosen chosen;
  bool held = false;
  Tray tray("hl-notify-testing", "All 5h \xc2\xb7 Work 3h",
            {[&] { return held; },
             [&](TrayChoice choice) {
               std::lock_guard lock(chosen.mutex);
               chosen.choices.push_back(choice);
               chosen.changed.notify_all();
             },
             {}});
  EXPECT_FALSE(log.messages_after("Tray icon shown").empty());
  HWND window = FindWindowW(kShellIconClass, shell_icon_title(true).c_str());
  ASSERT_NE(window, nullptr);
  const LPARAM right_click = MAKELPARAM(WM_CONTEXTMENU, 1);

  PostMessageW(window, kIconCallbackMessage, MAKEWPARAM(100, 100), right_click);
  ASSERT_TRUE(menu_shown());
  pick(window, 2);  // Time today, Snooze 1 h
  ASSERT_TRUE(chosen.wait_for(1));
  // Opened while held, the same place holds "Resume notifications".
  held = true;
  PostMessageW(window, kIconCallbackMessage, MAKEWPARAM(100, 100), MAKELPARAM(NIN_SELECT, 1));
  ASSERT_TRUE(menu_shown());
  pick(window, 2);
  ASSERT_TRUE(chosen.wait_for(2));
  // Another hl-notify asking for the day.
  PostMessageW(window, kShowTimeTodayMessage, 0, 0);
  ASSERT_TRUE(chosen.wait_for(3));
  EXPECT_EQ(chosen.choices, (std::vector<TrayChoice>{TrayChoice::kSnoozeHour, TrayChoice::kResume,
                                                     TrayChoice::kTimeToday}));

  // Explorer started again: the icon comes back.
  PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  for (int k = 0; k < 100 && log.messages_after("icon shown anew").empty(); ++k) Sleep(50);
  EXPECT_FALSE(log.messages_after("The notification area started again: icon shown anew").empty());
  tray.set_state("Snoozed until 14:30\nAll 5h", true);
}

}  // namespace
}  // namespace hl_notify
