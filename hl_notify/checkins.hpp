#pragma once
// Check-ins (where the day's time went) and the new-day greeting.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_notify/service.hpp"

namespace hl_notify {

/// The categories a check-in names: those above 2 % of "All" (itself included), largest
/// first, ties in the map's order.
std::vector<std::pair<std::string, Duration>> checkin_categories(const TimeMap& times);

/// The check-in text of a day's times: up to four lines "- {category}: {time}", largest first,
/// of the categories above 2 % of "All"; empty when nothing passes.
std::string checkin_text(const TimeMap& times);

/// One check-in notification for the offset day of `date` (of now when absent), or the debug
/// line "No time spent". Returns the text shown (empty when none). Errors pass to the caller.
std::string send_checkin(Service& service, const std::string& title = "Time today",
                         std::optional<Instant> date = std::nullopt);
/// The check-in of the offset day before the current one, titled "Time yesterday".
std::string send_checkin_yesterday(Service& service);

/// The hourly thread's body: at every whole UTC hour, a check-in while the user is active.
/// Returns when the clock stops. Errors of a pass are logged and the pass skipped.
void checkin_thread(Service& service);
/// The new-day thread's body: a "New day" greeting at the first active pass of each new offset
/// day. Returns when the clock stops. Errors of a pass are logged and the pass skipped.
void new_day_thread(Service& service);

}  // namespace hl_notify
