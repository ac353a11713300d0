#include "hl_notify/alerts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "hl_core/log.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.alerts");
  return log;
}

// The first 04:00 UTC that is not before `now`.
Instant next_day_start(Instant now) {
  const Instant start = offset_day_start(offset_day(now));
  return start < now ? start + date::days(1) : start;
}

}  // namespace

CategoryAlert::CategoryAlert(std::string category_name, std::vector<Duration> threshold_list,
                             std::optional<std::string> label_text, bool is_goal)
    : category(std::move(category_name)),
      label(label_text && !label_text->empty() ? *label_text
                                               : (category.empty() ? "All" : category)),
      thresholds(std::move(threshold_list)),
      positive(is_goal) {
  if (thresholds.empty()) {
    throw std::invalid_argument("An alert for '" + label + "' needs at least one threshold");
  }
}

std::vector<Duration> CategoryAlert::thresholds_untriggered() const {
  std::vector<Duration> left;
  for (const auto threshold : thresholds) {
    if (threshold > max_triggered) left.push_back(threshold);
  }
  return left;
}

Duration CategoryAlert::time_to_next_threshold(Instant now) const {
  const auto left = thresholds_untriggered();
  if (!left.empty()) return *std::min_element(left.begin(), left.end()) - time_spent;
  return next_day_start(now) - now + *std::min_element(thresholds.begin(), thresholds.end());
}

void CategoryAlert::update(Service& service) {
  const Instant now = service.clock().now();
  // The next threshold cannot be reached sooner than this, since time in a category grows no
  // faster than the clock; but a new offset day starts from zero again.
  Instant due = last_check + time_to_next_threshold(now);
  if (day) due = std::min(due, offset_day_start(*day + date::days(1)));
  if (!(now > due)) return;
  SPDLOG_LOGGER_DEBUG(logger(), "Updating {}", category);
  const TimeMap times = service.get_time();
  time_spent = times.find(category).value_or(Duration::zero());
  // When the value was read, not now: a value held over from before a failed refresh must not
  // put off the next look as if it were fresh.
  last_check = times.fetched_at;
  // A value cached just before 04:00 UTC is still of the old day: the day is the data's.
  if (day && *day != times.day) max_triggered = Duration::zero();
  day = times.day;
}

void CategoryAlert::check(Service& service, bool silent) {
  auto left = thresholds_untriggered();
  std::sort(left.begin(), left.end(), std::greater<>());
  for (const auto threshold : left) {
    if (threshold > time_spent) continue;
    if (!silent) {
      // Held (a snooze, quiet hours): not marked, so that the largest threshold reached shows
      // once when the hold ends.
      if (service.held()) return;
      const std::string reached = to_hms(threshold);
      const std::string spent = to_hms(time_spent);
      std::string message = label + ": " + reached;
      if (spent != reached) message += "  (" + spent + ")";
      // Marked only once shown: a notification service that is away gets it on its return.
      service.notify(positive ? "Goal reached!" : "Time spent", message, true);
    }
    max_triggered = threshold;
    return;
  }
}

std::string CategoryAlert::status() const { return label + ": " + to_hms(time_spent); }

AlertLoop::AlertLoop(Service& service, std::vector<CategoryAlert> alerts)
    : service_(service),
      alerts_(std::move(alerts)),
      seen_(alerts_.size(), false),
      skipped_(logger()) {}

void AlertLoop::set_alerts(std::vector<CategoryAlert> alerts) {
  std::vector<bool> seen(alerts.size(), false);
  for (std::size_t k = 0; k < alerts.size(); ++k) {
    for (std::size_t old = 0; old < alerts_.size(); ++old) {
      const CategoryAlert& before = alerts_[old];
      if (before.category == alerts[k].category && before.thresholds == alerts[k].thresholds &&
          before.positive == alerts[k].positive) {
        // The same alert: what it reached stays reached; a new label shows from now on.
        std::string label = std::move(alerts[k].label);
        alerts[k] = before;
        alerts[k].label = std::move(label);
        seen[k] = seen_[old];
        break;
      }
    }
  }
  alerts_ = std::move(alerts);
  seen_ = std::move(seen);
}

Instant AlertLoop::step(Instant) {
  // Thresholds passed before the start are recorded without a notification: the first pass
  // that reads an alert's time is silent (normally the very first).
  if (!started_) {
    pass(true);
    started_ = true;
  }
  pass(false);
  return service_.clock().now() + std::chrono::seconds(10);
}

void AlertLoop::pass(bool first) {
  bool skipped = false;
  for (std::size_t k = 0; k < alerts_.size(); ++k) {
    auto& alert = alerts_[k];
    try {
      alert.update(service_);
      alert.check(service_, !seen_[k] || first);
      seen_[k] = seen_[k] || alert.day.has_value();
      if (first) continue;
    } catch (const std::exception& error) {
      if (service_.clock().stopped()) return;  // the request was cut off by the stop
      // An outage of the server or the notification service: this pass is lost, the next
      // one tries again. Said once for the outage, not at each pass of each alert.
      if (!skipped) {
        skipped_.holds(fmt::format("Alert {} skipped this pass: {}", alert.label, error.what()));
      }
      skipped = true;
      failed_at_ = service_.clock().now();
      continue;
    }
    const std::string status = alert.status();
    if (status != alert.last_status) {
      SPDLOG_LOGGER_DEBUG(logger(), "New status: {}", status);
      alert.last_status = status;
    }
  }
  // Over once the server was read again after the failure.
  const bool read_again = std::any_of(alerts_.begin(), alerts_.end(), [&](const auto& alert) {
    return alert.last_check > failed_at_;
  });
  if (!skipped && read_again) skipped_.ends("Alerts checked again");
}

void threshold_alerts(Service& service, std::vector<CategoryAlert> alerts) {
  Loops loops(service.clock());
  loops.add(std::make_unique<AlertLoop>(service, std::move(alerts)));
  loops.run();
}

}  // namespace hl_notify
