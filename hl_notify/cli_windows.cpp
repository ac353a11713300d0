#include <windows.h>

#include "hl_notify/cli_system.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"

namespace hl_notify {

const char* const kFollowHelp =
    "Stay running: print again whenever the figures change (looking every minute, and at once "
    "on a snooze); ends on Ctrl-C or when the reader of the output goes away.";

bool show_checkin_through_running_service(bool testing) {
  const std::wstring title = shell_icon_title(testing);
  HWND window = FindWindowW(kShellIconClass, title.c_str());
  // Wine without a display of its own makes the icon's window a message-only one.
  if (window == nullptr) {
    window = FindWindowExW(HWND_MESSAGE, nullptr, kShellIconClass, title.c_str());
  }
  return window != nullptr && PostMessageW(window, kShowTimeTodayMessage, 0, 0) != FALSE;
}

// Windows has no SIGPIPE: a write to a closed pipe fails.
void ignore_broken_pipe() {}

}  // namespace hl_notify
