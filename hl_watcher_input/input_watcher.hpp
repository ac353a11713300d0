#pragma once
// hl-watcher-input: keyboard and mouse activity in 5-second windows aligned to the clock, sent
// as heartbeats through the client's persistent queue.

#include <string>

#include "hl_core/event.hpp"

namespace hl_watcher_input {

/// The sampling period, seconds.
inline constexpr int poll_time = 5;

/// Seconds from `epoch_seconds` to the next multiple of `period` of the epoch clock, in
/// (0, period]: a full period when it is exactly on one.
double sleep_to_next_window(double epoch_seconds, double period = poll_time);

/// Where a window that began at `start` and was planned to end at `planned_end` ends, when the
/// program woke at `woke` (or was woken early by a stop). Normally at the waking time; when
/// the program woke well after the planned end (it did not run meanwhile: the machine slept,
/// or the process was stopped), at the planned end, so that the time asleep is left out.
hl_core::Instant window_end(hl_core::Instant start, hl_core::Instant planned_end,
                            hl_core::Instant woke);

/// The pulse time of a window: 5.1 s (period + 0.1) when nothing happened, else 0.
double pulse_time_for(const hl_core::Json& counts);

/// The program: returns its exit status. Stops at once on SIGINT or SIGTERM, sending the
/// window so far and everything held for merging to the queue first.
int main(int argc, char** argv);

}  // namespace hl_watcher_input
