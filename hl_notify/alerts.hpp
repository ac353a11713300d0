#pragma once
// Category alerts: a notification when the day's time in a category passes a threshold.

#include <optional>
#include <string>
#include <vector>

#include <date/date.h>

#include "hl_core/lasting_condition.hpp"
#include "hl_notify/loops.hpp"
#include "hl_notify/service.hpp"

namespace hl_notify {

/// One category's alert state.
class CategoryAlert {
 public:
  /// `label` defaults to `category`, or "All" when both are empty. `thresholds` must not be
  /// empty (std::invalid_argument).
  CategoryAlert(std::string category, std::vector<Duration> thresholds,
                std::optional<std::string> label = std::nullopt, bool positive = false);

  /// The thresholds above `max_triggered`, in their order.
  std::vector<Duration> thresholds_untriggered() const;
  /// Until the smallest untriggered threshold can be reached; with none left, until the next
  /// offset day has begun (04:00 UTC) plus the smallest threshold. Can be negative.
  Duration time_to_next_threshold(Instant now) const;
  /// Fetches the time spent (get_time() of `service`, zero when the category is missing) when a
  /// threshold could have been reached since the last fetch, or a new offset day has begun. A
  /// fetch that lands in a new offset day re-arms every threshold.
  void update(Service& service);
  /// Marks the largest threshold reached and, unless `silent`, notifies it.
  void check(Service& service, bool silent = false);
  /// "{label}: {time spent}".
  std::string status() const;

  std::string category;
  std::string label;
  std::vector<Duration> thresholds;
  Duration max_triggered{0};
  Duration time_spent{0};
  Instant last_check{};
  bool positive = false;
  std::optional<std::string> last_status;
  /// The offset day of the last fetch.
  std::optional<date::sys_days> day;
};

/// The alert loop as a step: a silent first pass, then every 10 s update, check and the status
/// line. Errors of a pass (the server, the notification service) skip the pass; an outage is
/// said when it begins and when it ends, not at each pass.
class AlertLoop final : public Loop {
 public:
  AlertLoop(Service& service, std::vector<CategoryAlert> alerts);
  Instant step(Instant now) override;
  /// New alerts from changed settings. One of the same category, thresholds and kind keeps
  /// what it has reached (and takes the new label); any other starts afresh, its first read
  /// silent as at the start.
  void set_alerts(std::vector<CategoryAlert> alerts);

 private:
  void pass(bool first);

  Service& service_;
  std::vector<CategoryAlert> alerts_;
  std::vector<bool> seen_;  // whether an alert's time was read once: its first pass is silent
  bool started_ = false;
  hl_core::LastingCondition skipped_;
  Instant failed_at_{};  // the last pass that could not read the server
};

/// The alert loop alone, until the clock stops.
void threshold_alerts(Service& service, std::vector<CategoryAlert> alerts);

}  // namespace hl_notify
