// Notifications on Windows: the balloon of an icon in the notification area (NIF_INFO), which
// Windows 10 and 11 show as a toast under the program's name.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "hl_core/dirs.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_notify/notifier.hpp"

namespace hl_notify {
namespace {

using hl_core::platform::narrow;
using hl_core::platform::widen;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.notifier");
  return log;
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

// The program's own icon (its resource), else the logo file: icons may hold PNG data since
// Windows Vista.
HICON load_icon(const std::string& icon) {
  if (HICON own = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                IMAGE_ICON, 0, 0, LR_DEFAULTSIZE))) {
    return own;
  }
  std::string path = icon;
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  std::ifstream in(hl_core::utf8_path(path), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HICON handle = nullptr;
  if (!bytes.empty()) {
    handle = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(bytes.data()),
                                      static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, 0, 0,
                                      LR_DEFAULTCOLOR);
  }
  return handle != nullptr ? handle : LoadIconW(nullptr, IDI_INFORMATION);
}

}  // namespace

// The icon in the notification area whose balloons the notifications are.
struct Notifier::Impl {
  std::mutex mutex;
  HWND window = nullptr;
  HICON icon = nullptr;
  NOTIFYICONDATAW data{};
  bool added = false;
  std::chrono::steady_clock::time_point last_shown{};
};

// Balloons have no buttons.
void Notifier::on_action(std::function<void(const std::string&)>) {}

// A new balloon replaces the one before: the limit of open notifications holds by itself.
Notifier::Notifier(std::string app_name, std::string icon, std::size_t)
    : impl_(std::make_unique<Impl>()) {
  Impl* tray = impl_.get();
  // A window of its own receives nothing; the notification area only needs one to name the
  // icon's owner.
  tray->window = CreateWindowExW(0, L"STATIC", widen(app_name).c_str(), 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (tray->window == nullptr) throw NotifyError("Could not set up desktop notifications");
  tray->icon = load_icon(icon);
  NOTIFYICONDATAW& data = tray->data;
  data.cbSize = sizeof data;
  data.hWnd = tray->window;
  data.uID = 1;
  data.uFlags = NIF_ICON | NIF_TIP;
  data.hIcon = tray->icon;
  put_text(data.szTip, app_name);
}

// Handing a balloon to the notification area waits on nothing that could hang.
void Notifier::set_stop(std::stop_token) {}

Notifier::~Notifier() {
  Impl* tray = impl_.get();
  if (tray->added) Shell_NotifyIconW(NIM_DELETE, &tray->data);
  DestroyWindow(tray->window);
  DestroyIcon(tray->icon);
}

// Each balloon of the icon takes the last one's place: there is nothing to replace by tag.
void Notifier::show(const std::string& title, const std::string& body,
                    const std::vector<NotifyAction>&, const std::string&) {
  Impl* tray = impl_.get();
  std::lock_guard lock(tray->mutex);
  NOTIFYICONDATAW& data = tray->data;
  if (!tray->added) {
    tray->added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (tray->added) {
      data.uVersion = NOTIFYICON_VERSION_4;
      Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
  }
  data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  data.hBalloonIcon = tray->icon;
  put_text(data.szInfoTitle, title);
  put_text(data.szInfo, body);
  bool accepted = tray->added && Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  if (!accepted) {
    // The notification area forgets its icons when the shell starts again: add it anew.
    NOTIFYICONDATAW plain = data;
    plain.uFlags = NIF_ICON | NIF_TIP;
    Shell_NotifyIconW(NIM_DELETE, &plain);
    tray->added = Shell_NotifyIconW(NIM_ADD, &plain) != FALSE;
    if (tray->added) {
      plain.uVersion = NOTIFYICON_VERSION_4;
      Shell_NotifyIconW(NIM_SETVERSION, &plain);
      accepted = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }
  }
  if (!accepted) {
    throw NotifyError("Could not show a notification: the notification area did not take it");
  }
  tray->last_shown = std::chrono::steady_clock::now();
  // What the system was handed, read back from the call: the texts as cut to its fields.
  SPDLOG_LOGGER_DEBUG(logger(), "Balloon taken: {}",
                      hl_core::Json{{"title", narrow(data.szInfoTitle)},
                                    {"body", narrow(data.szInfo)}}.dump());
}

std::chrono::milliseconds Notifier::time_still_shown() const {
  constexpr auto kShown = std::chrono::seconds(15);
  const auto last_shown = impl_->last_shown;
  if (last_shown == std::chrono::steady_clock::time_point{}) return {};
  const auto left = last_shown + kShown - std::chrono::steady_clock::now();
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                  std::chrono::milliseconds::zero());
}

}  // namespace hl_notify
