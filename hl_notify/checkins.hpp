#pragma once
// Check-ins (where the day's time went) and the new-day greeting.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/retry_policy.hpp"
#include "hl_core/lasting_condition.hpp"
#include "hl_notify/loops.hpp"
#include "hl_notify/service.hpp"

namespace hl_notify {

/// The categories a check-in names: those above 2 % of "All" (itself included), largest
/// first, ties in the map's order.
std::vector<std::pair<std::string, Duration>> checkin_categories(const TimeMap& times);

/// The check-in text of a day's times: up to four lines "- {category}: {time}", largest first,
/// of the categories above 2 % of "All"; empty when nothing passes.
std::string checkin_text(const TimeMap& times);

/// One check-in notification for the offset day of `date` (of now when absent), from a read
/// made for it, or the debug line "No time spent". Returns the text shown (empty when none).
/// Errors pass to the caller.
std::string send_checkin(Service& service, const std::string& title = "Time today",
                         std::optional<Instant> date = std::nullopt);
/// The same from `today`, the times of the current offset day already read, titled
/// "Time today".
std::string send_checkin(Service& service, const TimeMap& today);
/// The check-in of the offset day before the current one, titled "Time yesterday".
std::string send_checkin_yesterday(Service& service);

/// The start of the service as a step: the wait for the server (so that a service manager
/// does not restart the program every few seconds while the server is down), then the first
/// check-in once the server can give the day and a notification can be shown, then
/// yesterday's; `done` is called then (to add the other loops), and the loop ends. What passes
/// by itself (the server down or failing, no window bucket yet, no notification service yet)
/// is waited for with a WARNING when each cause begins and when it ends, and looks after a
/// pause growing to a minute; any
/// other error passes to the owner, which ends the program.
class FirstCheckinLoop final : public Loop {
 public:
  FirstCheckinLoop(Service& service, std::function<void()> done);
  Instant step(Instant now) override;

 private:
  /// When to look again while the server does not answer; absent once it does.
  std::optional<Instant> wait_for_server();

  Service& service_;
  std::function<void()> done_;
  bool server_answers_ = false;
  // What the start waits for, each said when the wait begins and when it is over.
  hl_core::LastingCondition server_down_;
  hl_core::LastingCondition no_window_data_;
  hl_core::LastingCondition no_notification_service_;
  hl_core::LastingCondition no_day_;  // any other failure that passes by itself
  hl_client::Backoff server_pauses_{std::chrono::seconds(1), std::chrono::seconds(60)};
  hl_client::Backoff pauses_{std::chrono::seconds(1), std::chrono::seconds(60)};
};

/// The hourly check-in as a step: at every whole UTC hour, a check-in while the user is
/// active. A pass that cannot be made is skipped; its cause is said when it begins and when it
/// ends, not at every hour.
class CheckinLoop final : public Loop {
 public:
  explicit CheckinLoop(Service& service);
  Instant step(Instant now) override;

 private:
  void pass();

  Service& service_;
  bool started_ = false;
  hl_core::LastingCondition status_error_;
  hl_core::LastingCondition status_unknown_;
  hl_core::LastingCondition skipped_;
};

/// The new-day greeting as a step: a "New day" greeting at the first active look (each minute)
/// of each new offset day. A look that cannot be made is skipped; its cause is said when it
/// begins and when it ends.
class NewDayLoop final : public Loop {
 public:
  explicit NewDayLoop(Service& service);
  Instant step(Instant now) override;

 private:
  Service& service_;
  date::sys_days last_day_;
  hl_core::LastingCondition status_unknown_;
  hl_core::LastingCondition skipped_;
};

/// Each loop alone, until the clock stops.
void checkin_thread(Service& service);
void new_day_thread(Service& service);

}  // namespace hl_notify
