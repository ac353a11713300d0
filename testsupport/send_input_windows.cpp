// Injects input on Windows through SendInput, as a user's devices would, for the tests of the
// watchers there: `hl_send_input keys N`, `clicks N`, `moves N` (N moves of (3, 4) there and
// back), `scroll VERTICAL HORIZONTAL` (wheel steps, signed), `wheel N DELTA` (N vertical wheel
// events of DELTA each, as a fine wheel or a touchpad sends). Exits 0 once all went in.
// And a click on hl-notify's notification-area icon as the notification area reports it:
// `tray-menu TITLE` opens the menu of the icon whose window has that title and waits until it
// shows; `tray-choose TITLE N` then picks its N-th entry with the keyboard (N downs, Enter).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool send(std::vector<INPUT>& inputs) {
  const auto count = static_cast<UINT>(inputs.size());
  const bool sent = SendInput(count, inputs.data(), sizeof(INPUT)) == count;
  inputs.clear();
  Sleep(1);  // the hooks run on the watcher's thread; give it the events in order
  return sent;
}

INPUT mouse(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  return input;
}

// The window of hl-notify's icon (its class as hl_notify/tray/shell_icon_windows.hpp names it).
HWND icon_window(const char* title) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, title, -1, nullptr, 0);
  std::vector<wchar_t> wide(size);
  MultiByteToWideChar(CP_UTF8, 0, title, -1, wide.data(), size);
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (HWND found = FindWindowW(L"HourloomNotifyIcon", wide.data())) return found;
    if (HWND found = FindWindowExW(HWND_MESSAGE, nullptr, L"HourloomNotifyIcon", wide.data())) {
      return found;
    }
    Sleep(100);
  }
  std::fprintf(stderr, "no icon window titled %s\n", title);
  return nullptr;
}

int tray(const char* what, const char* title, long entry) {
  HWND window = icon_window(title);
  if (window == nullptr) return 1;
  if (std::strcmp(what, "tray-menu") == 0) {
    // A right click as version 4 of the notification area reports it: the point, then the event
    // and the icon's id.
    PostMessageW(window, WM_APP + 1, MAKEWPARAM(200, 200), MAKELPARAM(WM_CONTEXTMENU, 1));
    for (int attempt = 0; attempt < 200; ++attempt) {
      HWND menu = FindWindowW(L"#32768", nullptr);
      if (menu != nullptr && IsWindowVisible(menu)) return 0;
      Sleep(100);
    }
    std::fprintf(stderr, "the menu did not open\n");
    return 1;
  }
  // The menu's own loop reads the keys from the queue of the icon's thread.
  for (long k = 0; k < entry; ++k) {
    PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window, WM_KEYUP, VK_DOWN, 0);
  }
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(window, WM_KEYUP, VK_RETURN, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strncmp(argv[1], "tray-", 5) == 0) {
    return tray(argv[1], argv[2], argc > 3 ? std::atol(argv[3]) : 0);
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: hl_send_input keys|clicks|moves N, scroll V H, or wheel N DELTA\n");
    return 2;
  }
  const long n = std::atol(argv[2]);
  std::vector<INPUT> inputs;
  bool sent = true;
  if (std::strcmp(argv[1], "keys") == 0) {
    for (long k = 0; k < n; ++k) {
      INPUT down{};
      down.type = INPUT_KEYBOARD;
      down.ki.wVk = 'A';
      INPUT up = down;
      up.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs = {down, up};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "clicks") == 0) {
    for (long k = 0; k < n; ++k) {
      inputs = {mouse(MOUSEEVENTF_LEFTDOWN), mouse(MOUSEEVENTF_LEFTUP)};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "moves") == 0) {
    for (long k = 0; k < n; ++k) {
      inputs = {k % 2 ? mouse(MOUSEEVENTF_MOVE, -3, -4) : mouse(MOUSEEVENTF_MOVE, 3, 4)};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "scroll") == 0 && argc == 4) {
    const long horizontal = std::atol(argv[3]);
    for (long k = 0; k < std::labs(n); ++k) {
      inputs = {mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(n > 0 ? WHEEL_DELTA : -WHEEL_DELTA))};
      sent = send(inputs) && sent;
    }
    for (long k = 0; k < std::labs(horizontal); ++k) {
      inputs = {mouse(MOUSEEVENTF_HWHEEL, 0, 0,
                      static_cast<DWORD>(horizontal > 0 ? WHEEL_DELTA : -WHEEL_DELTA))};
      sent = send(inputs) && sent;
    }
  } else if (std::strcmp(argv[1], "wheel") == 0 && argc == 4) {
    const long delta = std::atol(argv[3]);
    for (long k = 0; k < n; ++k) {
      inputs = {mouse(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta))};
      sent = send(inputs) && sent;
    }
  } else {
    std::fprintf(stderr, "unknown input kind: %s\n", argv[1]);
    return 2;
  }
  return sent ? 0 : 1;
}
