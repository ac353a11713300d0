#pragma once
// The user's wall clock, for what the user sets in it: quiet hours and "snooze until 14:30".

#include <optional>
#include <string>

#include "hl_core/timestamp.hpp"

namespace hl_notify {

using hl_core::Duration;
using hl_core::Instant;

/// Minutes since local midnight at `instant` (0 to 1439).
int local_minute_of_day(Instant instant);

/// The first instant after `after` at which the local clock shows `minute_of_day` (minutes
/// since midnight). A time that a change to summer time skips is taken as the one after it.
Instant next_local_time(Instant after, int minute_of_day);

/// "14:30" in local time when `instant` is on the local date of `now` (and within a day of it),
/// "tomorrow 14:30" on the next one within a day, else "2026-12-17 14:30"; seconds follow
/// when the instant is not on a whole minute ("14:30:15").
std::string local_clock_text(Instant instant, Instant now);

/// "HH:MM" as minutes since midnight; absent unless 00:00 to 23:59.
std::optional<int> parse_clock_time(const std::string& text);

}  // namespace hl_notify
