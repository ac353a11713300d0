// The tray icon on Windows: the notification area's icon that the balloons already use, kept
// while the service runs, with the tooltip and a menu on a click.
#include <windows.h>

#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"
#include "hl_notify/tray/tray.hpp"

namespace hl_notify {

struct Tray::Impl {
  std::shared_ptr<ShellIcon> icon;
};

Tray::Tray(const std::string& name, const std::string& tooltip, Handlers handlers)
    : impl_(std::make_unique<Impl>()) {
  try {
    impl_->icon = ShellIcon::get("file://" + icon_path());
  } catch (const std::exception& error) {
    throw TrayError(error.what());
  }
  const std::wstring title =
      name == "hl-notify-testing" ? shell_icon_title(true) : shell_icon_title(false);
  if (impl_->icon->show_menu(title, tooltip, std::move(handlers))) {
    SPDLOG_LOGGER_INFO(tray_logger(), "Tray icon shown");
  } else {
    SPDLOG_LOGGER_INFO(tray_logger(),
                       "No notification area yet: the icon shows once Explorer starts");
  }
}

Tray::~Tray() { impl_->icon->remove_menu(); }

// The menu is made when it opens, as the hold is then.
void Tray::set_state(const std::string& tooltip, bool) { impl_->icon->set_tooltip(tooltip); }

// The notification area is always there while Explorer runs.
bool Tray::shown() const { return true; }

}  // namespace hl_notify
