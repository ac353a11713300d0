// The tray icon on Windows: the notification area's icon that the balloons already use, kept
// while the service runs, with the tooltip and a menu on a click.
#include <windows.h>

#include <optional>
#include <system_error>
#include <thread>

#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"
#include "hl_notify/tray/tray.hpp"

namespace hl_notify {

struct Tray::Impl {
  std::shared_ptr<ShellIcon> icon;
  HANDLE ending = nullptr;
  HANDLE folder = INVALID_HANDLE_VALUE;  // a change notification of the watched file's folder
  std::thread watching;

  // A change of the folder's names (the snooze file is written through a temporary file renamed
  // into place, and removed) or of a file's size or time.
  void watch(const std::filesystem::path& file, std::function<void()> changed) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    folder = FindFirstChangeNotificationW(
        file.parent_path().wstring().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (folder == INVALID_HANDLE_VALUE || ending == nullptr) {
      // The tooltip then follows at the next minute's look.
      SPDLOG_LOGGER_WARN(tray_logger(), "Cannot watch {} (error {})", file.string(),
                         GetLastError());
      return;
    }
    // The folder holds other files of the service too (the stretch): only a change of this one
    // is told.
    const auto stamp = [file] {
      std::error_code error;
      const auto written = std::filesystem::last_write_time(file, error);
      return error ? std::optional<std::filesystem::file_time_type>() : written;
    };
    // Read here, before the constructor returns: a write right after it is then a change even
    // when the thread starts later.
    watching = std::thread([this, stamp, last = stamp(), changed = std::move(changed)]() mutable {
      HANDLE waits[2] = {ending, folder};
      // A write comes as a burst (a temporary file, then its rename), and a notification may
      // tell only its start: the file is looked at on each, and once more when the folder has
      // been still a moment.
      bool settling = false;
      while (true) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, settling ? 100 : INFINITE);
        if (woke == WAIT_OBJECT_0 + 1) {
          if (!FindNextChangeNotification(folder)) return;
          settling = true;
        } else if (woke == WAIT_TIMEOUT) {
          settling = false;
        } else {
          return;
        }
        const auto now = stamp();
        if (now != last && changed) changed();
        last = now;
      }
    });
  }

  ~Impl() {
    if (ending != nullptr) SetEvent(ending);
    if (watching.joinable()) watching.join();
    if (ending != nullptr) CloseHandle(ending);
    if (folder != INVALID_HANDLE_VALUE) FindCloseChangeNotification(folder);
  }
};

Tray::Tray(const std::string& name, const TrayState& state, Handlers handlers,
           const std::filesystem::path& watched)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->icon = ShellIcon::get("file://" + icon_path());
  } catch (const std::exception& error) {
    throw TrayError(error.what());
  }
  const std::wstring title =
      name == "hl-notify-testing" ? shell_icon_title(true) : shell_icon_title(false);
  std::function<void()> changed = handlers.changed;
  impl_->icon->set_held(state.held);
  if (impl_->icon->show_menu(title, state.tooltip, std::move(handlers))) {
    SPDLOG_LOGGER_INFO(tray_logger(), "Tray icon shown");
  } else {
    SPDLOG_LOGGER_INFO(tray_logger(),
                       "No notification area yet: the icon shows once Explorer starts");
  }
  if (!watched.empty()) impl_->watch(watched, std::move(changed));
}

Tray::~Tray() {
  impl_->icon->remove_menu();
  impl_->icon->set_held(false);
}

// The menu is made when it opens, as the hold is then.
void Tray::set_state(const TrayState& state) {
  impl_->icon->set_tooltip(state.tooltip);
  impl_->icon->set_held(state.held);
}

// The notification area is always there while Explorer runs.
bool Tray::shown() const { return true; }

}  // namespace hl_notify
