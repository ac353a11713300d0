// Gives the focus to a window on Windows, as a user's click would, for the tests of the window
// source: `hl_focus_window pid PID` (a visible top-level window of that process) or
// `hl_focus_window title TITLE` (the top-level window of that title), waiting for it to appear;
// exits 0 once it is the foreground window. `hl_focus_window window TITLE`,
// `hl_focus_window maximized TITLE` and `hl_focus_window fullscreen TITLE` show a window of its
// own (framed, framed and maximized, or a frameless one covering the primary monitor), give it
// the focus, print "shown" and keep it until ended.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

HWND window_of_process(DWORD process_id) {
  struct Search {
    DWORD process_id;
    HWND found;
  } search{process_id, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s.process_id || !IsWindowVisible(window) ||
            GetWindow(window, GW_OWNER) != nullptr) {
          return TRUE;
        }
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Tries for up to 30 s: a program just started takes a while to show its window.
template <class Find>
HWND wait_for_window(Find find) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    if (HWND window = find()) return window;
    Sleep(100);
  }
  return nullptr;
}

bool focus(HWND window) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    SetForegroundWindow(window);
    if (GetForegroundWindow() == window) return true;
    Sleep(100);
  }
  return false;
}

enum class Shape { kFramed, kMaximized, kFullscreen };

int show_own(const std::wstring& title, Shape shape) {
  WNDCLASSW type{};
  type.lpfnWndProc = DefWindowProcW;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"HourloomFocusWindow";
  RegisterClassW(&type);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& screen = monitor.rcMonitor;
  HWND window =
      shape == Shape::kFullscreen
          ? CreateWindowExW(0, type.lpszClassName, title.c_str(), WS_POPUP | WS_VISIBLE,
                            screen.left, screen.top, screen.right - screen.left,
                            screen.bottom - screen.top, nullptr, nullptr, type.hInstance, nullptr)
          : CreateWindowExW(0, type.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            40, 40, 400, 300, nullptr, nullptr, type.hInstance, nullptr);
  if (window != nullptr && shape == Shape::kMaximized) ShowWindow(window, SW_MAXIMIZE);
  if (window == nullptr || !focus(window)) {
    std::fprintf(stderr, "cannot show a window of its own\n");
    return 1;
  }
  std::printf("shown\n");
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  // The arguments as UTF-16: the titles of the tests are not all in the ANSI code page.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) {
    std::fprintf(stderr,
                 "usage: hl_focus_window pid PID | title TITLE | window TITLE | "
                 "fullscreen TITLE\n");
    return 2;
  }
  const std::wstring what = argv[1];
  const std::wstring which = argv[2];
  if (what == L"window") return show_own(which, Shape::kFramed);
  if (what == L"maximized") return show_own(which, Shape::kMaximized);
  if (what == L"fullscreen") return show_own(which, Shape::kFullscreen);
  HWND window = nullptr;
  if (what == L"pid") {
    const auto process_id = static_cast<DWORD>(std::wcstoul(which.c_str(), nullptr, 10));
    window = wait_for_window([&] { return window_of_process(process_id); });
  } else if (what == L"title") {
    window = wait_for_window([&] { return FindWindowW(nullptr, which.c_str()); });
  } else {
    std::fprintf(stderr, "unknown way to find a window: %ls\n", what.c_str());
    return 2;
  }
  if (window == nullptr) {
    std::fprintf(stderr, "no window of %ls %ls\n", what.c_str(), which.c_str());
    return 1;
  }
  if (!focus(window)) {
    std::fprintf(stderr, "the window of %ls %ls did not take the focus\n", what.c_str(),
                 which.c_str());
    return 1;
  }
  return 0;
}
