// Notifications on Windows: the balloon of an icon in the notification area (NIF_INFO), which
// Windows 10 and 11 show as a toast under the program's name.
#include <algorithm>
#include <memory>

#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/notifier.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.notifier");
  return log;
}

}  // namespace

// The balloons of the process's one icon in the notification area.
struct Notifier::Impl {
  std::shared_ptr<ShellIcon> icon;
  std::chrono::steady_clock::time_point last_shown{};
};

// Balloons have no buttons.
void Notifier::on_action(std::function<void(const std::string&)>) {}

// A new balloon replaces the one before: the limit of open notifications holds by itself.
Notifier::Notifier(std::string, std::string icon, std::size_t) : impl_(std::make_unique<Impl>()) {
  impl_->icon = ShellIcon::get(icon);
}

// Handing a balloon to the notification area waits on nothing that could hang.
void Notifier::set_stop(hl_core::StopToken) {}

Notifier::~Notifier() = default;

// Each balloon of the icon takes the last one's place: there is nothing to replace by tag. How
// long one shows is the system's.
void Notifier::show(const std::string& title, const std::string& body,
                    const std::vector<NotifyAction>&, const std::string&, NotifyStay) {
  std::string taken_title;
  std::string taken_body;
  if (!impl_->icon->show_balloon(title, body, &taken_title, &taken_body)) {
    throw NotifyError("Could not show a notification: the notification area did not take it");
  }
  impl_->last_shown = std::chrono::steady_clock::now();
  // What the system was handed, read back from the call: the texts as cut to its fields.
  SPDLOG_LOGGER_DEBUG(logger(), "Balloon taken: {}",
                      hl_core::Json{{"title", taken_title}, {"body", taken_body}}.dump());
}

// A balloon goes by itself.
void Notifier::close(const std::string&) {}

std::chrono::milliseconds Notifier::time_still_shown() const {
  constexpr auto kShown = std::chrono::seconds(15);
  const auto last_shown = impl_->last_shown;
  if (last_shown == std::chrono::steady_clock::time_point{}) return {};
  const auto left = last_shown + kShown - std::chrono::steady_clock::now();
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left),
                  std::chrono::milliseconds::zero());
}

}  // namespace hl_notify
