#include "hl_notify/tray/shell_icon_windows.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "hl_notify/tray/held_mark.hpp"

namespace hl_notify {
namespace {

using hl_core::platform::narrow;
using hl_core::platform::widen;

constexpr UINT kCloseMessage = WM_APP + 3;
// What marks a WM_COPYDATA as a handed balloon: its title's size (4 bytes, in the machine's
// order), the title, then the body, all UTF-8.
constexpr ULONG_PTR kHandedBalloon = 0x484C4231;  // "HLB1"

// The icon window titled `title`, in any process.
HWND find_icon_window(const std::wstring& title) {
  HWND window = FindWindowW(kShellIconClass, title.c_str());
  // Wine without a display of its own makes the icon's window a message-only one.
  if (window == nullptr)
    window = FindWindowExW(HWND_MESSAGE, nullptr, kShellIconClass, title.c_str());
  return window;
}

// The system's fields have fixed sizes; a longer text ends in an ellipsis instead of being cut
// without a sign. A NUL would end the text early, as it would in C strings elsewhere.
template <std::size_t N>
void put_text(wchar_t (&field)[N], const std::string& text) {
  std::wstring wide = widen(text);
  std::replace(wide.begin(), wide.end(), L'\0', L'\xFFFD');
  if (wide.size() >= N) {
    wide.resize(N - 2);
    wide += L'\x2026';
  }
  std::copy(wide.begin(), wide.end(), field);
  field[wide.size()] = L'\0';
}

// The program's own icon (its resource) at `size`, else the logo file: icons may hold PNG data
// since Windows Vista.
HICON load_icon(const std::string& icon, int size) {
  if (HICON own = static_cast<HICON>(
          LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0))) {
    return own;
  }
  std::string path = icon;
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  std::ifstream in(hl_core::utf8_path(path), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HICON handle = nullptr;
  if (!bytes.empty()) {
    handle = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, size,
                                      size, LR_DEFAULTCOLOR);
  }
  return handle != nullptr ? handle : LoadIconW(nullptr, IDI_INFORMATION);
}

}  // namespace

HICON held_icon(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return CopyIcon(icon);
  HICON made = nullptr;
  BITMAP bitmap{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) != 0) {
    const int width = bitmap.bmWidth;
    const int height = bitmap.bmHeight;
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height;  // rows top first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    HDC screen = GetDC(nullptr);
    if (GetDIBits(screen, info.hbmColor, 0, height, pixels.data(), &format, DIB_RGB_COLORS) ==
        height) {
      // Colours without alpha (an old icon) are opaque: the mark then keeps the whole square.
      bool any_alpha = false;
      for (std::size_t at = 3; at < pixels.size(); at += 4) any_alpha = any_alpha || pixels[at];
      if (!any_alpha) {
        for (std::size_t at = 3; at < pixels.size(); at += 4) pixels[at] = 255;
      }
      draw_held_mark(pixels.data(), width, height, kBgraBytes);
      void* bits = nullptr;
      HBITMAP colour = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
      // The alpha decides; a mask of zeros hides nothing of it.
      std::vector<std::uint8_t> zeros(std::size_t((width + 15) / 16 * 2) * height, 0);
      HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
      if (colour != nullptr && mask != nullptr) {
        std::copy(pixels.begin(), pixels.end(), static_cast<std::uint8_t*>(bits));
        ICONINFO held{TRUE, 0, 0, mask, colour};
        made = CreateIconIndirect(&held);
      }
      if (colour != nullptr) DeleteObject(colour);
      if (mask != nullptr) DeleteObject(mask);
    }
    ReleaseDC(nullptr, screen);
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return made != nullptr ? made : CopyIcon(icon);
}

std::wstring shell_icon_title(bool testing) {
  return testing ? L"hl-notify start --testing" : L"hl-notify start";
}

bool post_to_icon_window(const std::wstring& title, unsigned message) {
  HWND window = find_icon_window(title);
  return window != nullptr && PostMessageW(window, message, 0, 0) != FALSE;
}

bool hand_balloon(const std::wstring& title, const std::string& balloon_title,
                  const std::string& body) {
  HWND window = find_icon_window(title);
  if (window == nullptr) return false;
  const auto size = static_cast<std::uint32_t>(balloon_title.size());
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  bytes += balloon_title;
  bytes += body;
  COPYDATASTRUCT data{};
  data.dwData = kHandedBalloon;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.data();
  DWORD_PTR taken = FALSE;
  // A keeper that hangs (or has just ended) must not hold the command that asks it.
  return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                             SMTO_ABORTIFHUNG, 5000, &taken) != 0 &&
         taken == TRUE;
}

struct ShellIcon::State {
  std::mutex mutex;
  HWND window = nullptr;
  HICON small_icon = nullptr;
  HICON large_icon = nullptr;
  HICON held_small_icon = nullptr;  // made when first needed
  NOTIFYICONDATAW data{};
  bool added = false;
  bool permanent = false;
  // Guarded by `calling`, which is held through each call of them, so that once remove_menu
  // returns none runs or will.
  std::mutex calling;
  Tray::Handlers handlers;
  TakeBalloon take;
  UINT taskbar_created = 0;
  std::thread thread;

  // Under the lock. The notification area forgets its icons when Explorer starts again: a
  // change it refuses is tried once more on a fresh icon.
  bool apply(NOTIFYICONDATAW& change) {
    if (!added) add();
    if (added && Shell_NotifyIconW(NIM_MODIFY, &change)) return true;
    Shell_NotifyIconW(NIM_DELETE, &data);
    added = false;
    add();
    return added && Shell_NotifyIconW(NIM_MODIFY, &change) != FALSE;
  }

  void add() {
    NOTIFYICONDATAW plain = data;
    plain.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    added = Shell_NotifyIconW(NIM_ADD, &plain) != FALSE;
    if (added) {
      plain.uVersion = NOTIFYICON_VERSION_4;
      Shell_NotifyIconW(NIM_SETVERSION, &plain);
    }
  }

  // On the window's thread: the menu as the state is now, where the pointer is.
  void open_menu(POINT at) {
    std::vector<TrayEntry> entries;
    {
      std::lock_guard lock(calling);
      if (!handlers.chosen || !handlers.menu) return;
      entries = handlers.menu();
    }
    HMENU menu = CreatePopupMenu();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].choice == TrayChoice::kQuit) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING | (entries[k].enabled ? 0 : MF_GRAYED), k + 1,
                  widen(entries[k].label).c_str());
    }
    SetMenuDefaultItem(menu, 0, TRUE);
    // Without it the menu stays open when the user clicks elsewhere.
    SetForegroundWindow(window);
    SPDLOG_LOGGER_DEBUG(tray_logger(), "Tray menu open");
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                       at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    if (chosen >= 1 && chosen <= entries.size()) choose(entries[chosen - 1].choice);
  }

  void choose(TrayChoice choice) {
    std::lock_guard lock(calling);
    if (handlers.chosen) handlers.chosen(choice);
  }

  // On the window's thread: a balloon another process handed over, if it is one.
  bool take_handed(const COPYDATASTRUCT& handed) {
    std::uint32_t size = 0;
    if (handed.dwData != kHandedBalloon || handed.lpData == nullptr ||
        handed.cbData < sizeof size) {
      return false;
    }
    const std::string bytes(static_cast<const char*>(handed.lpData), handed.cbData);
    std::memcpy(&size, bytes.data(), sizeof size);
    if (size > bytes.size() - sizeof size) return false;
    std::lock_guard lock(calling);
    if (!take) return false;
    try {
      return take(bytes.substr(sizeof size, size), bytes.substr(sizeof size + size));
    } catch (const std::exception& error) {
      SPDLOG_LOGGER_ERROR(tray_logger(), "A handed balloon was not shown: {}", error.what());
      return false;
    }
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wide, LPARAM wide_long) {
    auto* self = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kIconCallbackMessage) {
        const UINT event = LOWORD(wide_long);
        if (event == WM_CONTEXTMENU || event == NIN_SELECT || event == NIN_KEYSELECT) {
          POINT at{static_cast<short>(LOWORD(wide)), static_cast<short>(HIWORD(wide))};
          if (at.x == 0 && at.y == 0) GetCursorPos(&at);
          self->open_menu(at);
        }
        return 0;
      }
      if (message == kShowTimeTodayMessage) {
        self->choose(TrayChoice::kTimeToday);
        return 0;
      }
      if (message == WM_COPYDATA) {
        return self->take_handed(*reinterpret_cast<const COPYDATASTRUCT*>(wide_long)) ? TRUE
                                                                                      : FALSE;
      }
      if (message == self->taskbar_created && self->taskbar_created != 0) {
        std::lock_guard lock(self->mutex);
        self->added = false;
        if (self->permanent) {
          self->add();
          SPDLOG_LOGGER_INFO(tray_logger(), "The notification area started again: icon shown anew");
        }
        return 0;
      }
      if (message == kCloseMessage) {
        EndMenu();
        DestroyWindow(window);
        return 0;
      }
      if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
      }
    }
    return DefWindowProcW(window, message, wide, wide_long);
  }
};

std::shared_ptr<ShellIcon> ShellIcon::get(const std::string& icon) {
  static std::mutex mutex;
  static std::weak_ptr<ShellIcon> current;
  std::lock_guard lock(mutex);
  if (auto shared = current.lock()) return shared;
  std::shared_ptr<ShellIcon> made(new ShellIcon(icon));
  current = made;
  return made;
}

ShellIcon::ShellIcon(const std::string& icon) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.small_icon = load_icon(icon, GetSystemMetrics(SM_CXSMICON));
  state.large_icon = load_icon(icon, GetSystemMetrics(SM_CXICON));
  state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  std::mutex ready_mutex;
  std::condition_variable ready_changed;
  bool ready = false;
  // The window belongs to the thread that serves its messages: the clicks, the menu, and
  // Explorer's restart.
  state.thread = std::thread([&] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &State::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kShellIconClass;
    RegisterClassW(&window_class);
    // A top-level window that is never shown: a message-only one would not hear TaskbarCreated.
    HWND window = CreateWindowExW(0, kShellIconClass, L"hl-notify", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    // Where no top-level window can be made (Wine without a display of its own), a message-only
    // one still owns the icon: only Explorer's restart goes unheard.
    if (window == nullptr) {
      window = CreateWindowExW(0, kShellIconClass, L"hl-notify", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    if (window != nullptr) SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(&state));
    {
      std::lock_guard lock(ready_mutex);
      state.window = window;
      ready = true;
      ready_changed.notify_all();
    }
    if (window == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  });
  std::unique_lock lock(ready_mutex);
  ready_changed.wait(lock, [&] { return ready; });
  if (state.window == nullptr) {
    state.thread.join();
    throw NotifyError("Could not set up the notification area's icon");
  }
  NOTIFYICONDATAW& data = state.data;
  data.cbSize = sizeof data;
  data.hWnd = state.window;
  data.uID = 1;
  data.uCallbackMessage = kIconCallbackMessage;
  data.hIcon = state.small_icon;
  put_text(data.szTip, "Hourloom");
}

ShellIcon::~ShellIcon() {
  State& state = *state_;
  {
    std::lock_guard lock(state.mutex);
    if (state.added) Shell_NotifyIconW(NIM_DELETE, &state.data);
    state.added = false;
  }
  PostMessageW(state.window, kCloseMessage, 0, 0);
  state.thread.join();
  DestroyIcon(state.small_icon);
  DestroyIcon(state.large_icon);
  if (state.held_small_icon != nullptr) DestroyIcon(state.held_small_icon);
}

bool ShellIcon::show_balloon(const std::string& title, const std::string& body,
                             std::string* taken_title, std::string* taken_body) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  NOTIFYICONDATAW change = state.data;
  change.uFlags = NIF_INFO;
  change.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  change.hBalloonIcon = state.large_icon;
  put_text(change.szInfoTitle, title);
  put_text(change.szInfo, body);
  if (!state.apply(change)) return false;
  if (taken_title) *taken_title = narrow(change.szInfoTitle);
  if (taken_body) *taken_body = narrow(change.szInfo);
  return true;
}

bool ShellIcon::show_menu(const std::wstring& title, const std::string& tooltip,
                          Tray::Handlers handlers) {
  State& state = *state_;
  SetWindowTextW(state.window, title.c_str());
  {
    std::lock_guard calls(state.calling);
    state.handlers = std::move(handlers);
  }
  std::lock_guard lock(state.mutex);
  state.permanent = true;
  put_text(state.data.szTip, tooltip);
  NOTIFYICONDATAW change = state.data;
  change.uFlags = NIF_TIP | NIF_SHOWTIP;
  return state.apply(change);
}

void ShellIcon::remove_menu() {
  State& state = *state_;
  SetWindowTextW(state.window, L"hl-notify");
  {
    std::lock_guard calls(state.calling);
    state.handlers = {};
  }
  std::lock_guard lock(state.mutex);
  state.permanent = false;
}

void ShellIcon::set_held(bool held) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  if (held && state.held_small_icon == nullptr) state.held_small_icon = held_icon(state.small_icon);
  HICON icon = held ? state.held_small_icon : state.small_icon;
  if (state.data.hIcon == icon) return;
  state.data.hIcon = icon;
  if (!state.added) return;  // shown so when it is added
  NOTIFYICONDATAW change = state.data;
  change.uFlags = NIF_ICON;
  state.apply(change);
}

HICON ShellIcon::icon() const {
  std::lock_guard lock(state_->mutex);
  return state_->data.hIcon;
}

void ShellIcon::set_tooltip(const std::string& text) {
  State& state = *state_;
  std::lock_guard lock(state.mutex);
  decltype(state.data.szTip) tip;
  put_text(tip, text);
  if (std::wcscmp(tip, state.data.szTip) == 0) return;
  std::wcscpy(state.data.szTip, tip);
  NOTIFYICONDATAW change = state.data;
  change.uFlags = NIF_TIP | NIF_SHOWTIP;
  state.apply(change);
}

void ShellIcon::take_balloons(const std::wstring& title, TakeBalloon take) {
  State& state = *state_;
  {
    std::lock_guard calls(state.calling);
    state.take = std::move(take);
  }
  SetWindowTextW(state.window, title.c_str());
}

void ShellIcon::stop_taking_balloons() {
  State& state = *state_;
  SetWindowTextW(state.window, L"hl-notify");
  std::lock_guard calls(state.calling);
  state.take = {};
}

}  // namespace hl_notify
