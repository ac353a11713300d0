// The notification area's icon under Wine's desktop: its menu opens on the callback message
// that a click posts, shows the state of that moment, and hands on the entry picked; the icon
// carries the mark while notifications are held, and a change of the watched file is heard.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "hl_core/platform_windows.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"
#include "hl_notify/tray/tray.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_home.hpp"
#include "testsupport/wait.hpp"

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

HWND open_menu() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu != nullptr && IsWindowVisible(menu)) return menu;
    Sleep(50);
  }
  return nullptr;
}

// The open menu's entries as it shows them, a disabled one in brackets.
std::vector<std::string> entries_of(HWND window) {
  std::vector<std::string> entries;
  HMENU menu = reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0));
  if (menu == nullptr) return entries;
  for (int k = 0; k < GetMenuItemCount(menu); ++k) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, k, text, 256, MF_BYPOSITION);
    if (text[0] == L'\0') continue;  // the separator
    const std::string label = hl_core::platform::narrow(text);
    entries.push_back(GetMenuState(menu, k, MF_BYPOSITION) & MF_GRAYED ? "[" + label + "]" : label);
  }
  return entries;
}

// Picks the `entry`-th entry of the open menu with the keyboard, as tray-choose does.
void pick(HWND window, int entry) {
  for (int k = 0; k < entry; ++k) PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
}

// The icon's pixels, BGRA rows top first.
std::vector<std::uint8_t> pixels_of(HICON icon) {
  ICONINFO info{};
  std::vector<std::uint8_t> pixels;
  if (!GetIconInfo(icon, &info)) return pixels;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = bitmap.bmWidth;
  format.bmiHeader.biHeight = -bitmap.bmHeight;  // rows top first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  pixels.resize(std::size_t(bitmap.bmWidth) * bitmap.bmHeight * 4);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels;
}

TEST(WindowsTray, TheMenuOpensOnAClickShowsTheHoldAndHandsOnTheChoice) {
  hl_testsupport::LogCapture log;
  Chosen chosen;
  std::atomic<bool> held = false;
  HoldLook snoozed;
  snoozed.held = HoldState{HoldState::Kind::kSnoozed, Instant{}, "Snoozed until 14:30"};
  snoozed.snoozed_until = Instant{};
  const std::vector<TrayEntry> free = tray_menu({});
  Tray tray("hl-notify-testing", {"All 5h \xc2\xb7 Work 3h", free, false},
            {[&] { return held ? tray_menu(snoozed) : free; },
             [&](TrayChoice choice) {
               std::lock_guard lock(chosen.mutex);
               chosen.choices.push_back(choice);
               chosen.changed.notify_all();
             },
             {},
             {}});
  EXPECT_FALSE(log.messages_after("Tray icon shown").empty());
  HWND window = FindWindowW(kShellIconClass, shell_icon_title(true).c_str());
  ASSERT_NE(window, nullptr);
  const LPARAM right_click = MAKELPARAM(WM_CONTEXTMENU, 1);

  PostMessageW(window, kIconCallbackMessage, MAKEWPARAM(100, 100), right_click);
  HWND menu = open_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries_of(menu),
            (std::vector<std::string>{"Time today", "Snooze 1 h", "Snooze until tomorrow",
                                      "Open Hourloom", "Quit"}));
  pick(window, 2);  // Time today, Snooze 1 h
  ASSERT_TRUE(chosen.wait_for(1));
  // Opened while held, it says what holds, disabled, and offers to resume.
  held = true;
  PostMessageW(window, kIconCallbackMessage, MAKEWPARAM(100, 100), MAKELPARAM(NIN_SELECT, 1));
  menu = open_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entries_of(menu),
            (std::vector<std::string>{"Time today", "[Snoozed until 14:30]", "Resume notifications",
                                      "Open Hourloom", "Quit"}));
  pick(window, 3);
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
}

// Held, the icon is another, with the mark; free again, the first one.
TEST(WindowsTray, TheIconCarriesTheMarkWhileHeld) {
  Tray tray("hl-notify-testing", {"All 5h", tray_menu({}), false}, {});
  const auto icon = ShellIcon::get("file://" + icon_path());
  const HICON plain = icon->icon();
  const std::vector<std::uint8_t> plain_pixels = pixels_of(plain);
  ASSERT_FALSE(plain_pixels.empty());
  tray.set_state({"Snoozed until 14:30\nAll 5h", tray_menu({}), true});
  ASSERT_NE(icon->icon(), plain);
  const std::vector<std::uint8_t> held_pixels = pixels_of(icon->icon());
  ASSERT_EQ(held_pixels.size(), plain_pixels.size());
  // The upper left is the logo's own; the lower right has changed.
  EXPECT_TRUE(std::equal(plain_pixels.begin(), plain_pixels.begin() + 16, held_pixels.begin()));
  EXPECT_NE(held_pixels, plain_pixels);
  tray.set_state({"All 5h", tray_menu({}), false});
  EXPECT_EQ(icon->icon(), plain);
}

// A file of the watched folder written into place, or removed, calls `changed`.
TEST(WindowsTray, AChangeOfTheWatchedFileIsHeard) {
  const std::filesystem::path file = hl_testsupport::temp_home() / "watched" / "snooze.json";
  std::atomic<int> changes = 0;
  Tray tray("hl-notify-testing", {"All 5h", tray_menu({}), false}, {{}, {}, {}, [&] { ++changes; }},
            file);
  ASSERT_TRUE(std::filesystem::exists(file.parent_path())) << "made when missing";
  write_snooze(file, hl_core::now() + std::chrono::minutes(20));
  EXPECT_TRUE(hl_testsupport::eventually([&] { return changes > 0; }, std::chrono::seconds(20)));
  const int before = changes;
  write_snooze(file, std::nullopt);
  EXPECT_TRUE(
      hl_testsupport::eventually([&] { return changes > before; }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace hl_notify
