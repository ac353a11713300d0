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

std::vector<std::string> SettingsChanges::names() const {
  std::vector<std::string> parts;
  if (alerts) parts.emplace_back("alerts");
  if (quiet) parts.emplace_back("quiet hours");
  if (breaks) parts.emplace_back("break reminders");
  if (tray) parts.emplace_back("tray");
  if (hold) parts.emplace_back("holds");
  return parts;
}

SettingsChanges settings_changes(const NotifySettings& before, const NotifySettings& after) {
  return {!same_alerts(before.alerts, after.alerts), before.quiet != after.quiet,
          !same_breaks(before.breaks, after.breaks), before.tray != after.tray,
          before.dnd != after.dnd || before.window_hold != after.window_hold};
}

SettingsReload::SettingsReload(hl_core::Clock& clock, NotifySettings running, Apply apply,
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
  return read_at_.value_or(now + std::chrono::minutes(1));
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
  const SettingsChanges changes = settings_changes(running_, fresh);
  if (!changes.any()) {
    SPDLOG_LOGGER_INFO(logger(), "Settings read again, nothing changed");
    return;
  }
  SPDLOG_LOGGER_INFO(logger(), "Settings read again, changed: {}",
                     fmt::join(changes.names(), ", "));
  apply_(fresh, changes);
  running_ = std::move(fresh);
}

}  // namespace hl_notify
