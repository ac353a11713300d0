#include "hl_notify/reload.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "hl_core/config.hpp"
#include "hl_core/log.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.settings");
  return log;
}

bool same_alerts(const std::vector<CategoryAlert>& a, const std::vector<CategoryAlert>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.category == y.category && x.label == y.label && x.thresholds == y.thresholds &&
           x.positive == y.positive;
  });
}

bool same_breaks(const std::optional<BreakSettings>& a, const std::optional<BreakSettings>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->every == b->every && a->length == b->length && a->repeat == b->repeat;
}

}  // namespace

std::vector<std::string> changed_parts(const NotifySettings& before, const NotifySettings& after) {
  std::vector<std::string> parts;
  if (!same_alerts(before.alerts, after.alerts)) parts.emplace_back("alerts");
  if (before.quiet != after.quiet) parts.emplace_back("quiet hours");
  if (!same_breaks(before.breaks, after.breaks)) parts.emplace_back("break reminders");
  if (before.tray != after.tray) parts.emplace_back("tray");
  return parts;
}

SettingsReload::SettingsReload(hl_core::Clock& clock, NotifySettings running,
                               std::function<void(const NotifySettings&)> apply,
                               std::function<NotifySettings()> read)
    : clock_(clock),
      running_(std::move(running)),
      apply_(std::move(apply)),
      read_(std::move(read)),
      unusable_(logger()) {}

void SettingsReload::changed() {
  changed_ = true;
  clock_.wake();
}

Instant SettingsReload::step(Instant now) {
  // A save comes as several events: the file is read once they have settled.
  if (changed_.exchange(false)) read_at_ = now + kSettle;
  if (read_at_ && now >= *read_at_) {
    read_at_.reset();
    read_again();
  }
  return read_at_.value_or(Instant::max());
}

void SettingsReload::read_again() {
  const std::string file = hl_core::config_file("hl-notify").string();
  NotifySettings fresh;
  try {
    fresh = read_();
  } catch (const std::exception& error) {
    // The same fault saved again is no news; another one is.
    unusable_.holds(fmt::format("Settings not changed, the running ones stay: {}", error.what()),
                    error.what());
    return;
  }
  unusable_.ends("The settings file can be used again: " + file);
  const auto parts = changed_parts(running_, fresh);
  if (parts.empty()) {
    SPDLOG_LOGGER_INFO(logger(), "Settings read again, nothing changed");
    return;
  }
  SPDLOG_LOGGER_INFO(logger(), "Settings read again, changed: {}", fmt::join(parts, ", "));
  apply_(fresh);
  running_ = std::move(fresh);
}

}  // namespace hl_notify
