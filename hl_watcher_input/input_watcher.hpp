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

/// Where the windows go: each keeps its length from the monotonic clock and its place from the
/// wall clock, and none starts before the one before it ended, so that what was sent is never
/// overlapped nor put out of order, whatever is done to the wall clock.
class WindowLine {
 public:
  struct Window {
    hl_core::Instant start;
    hl_core::Instant end;
  };
  /// The first window starts at `wall`, read with `monotonic`.
  WindowLine(hl_core::Instant wall, hl_core::Duration monotonic);
  /// Ends the window in progress, planned to end at `planned_end` on the monotonic clock, when
  /// the program woke at `wall` and `monotonic` (or was woken early by a stop); the next one
  /// starts then.
  /// - Normally the wall clock agrees with the monotonic time since the start, and the window
  ///   ends at the wall time of waking.
  /// - Woken well after the planned end (the process did not run: a stopped process), it ends
  ///   at the planned end, so that the time it did not run is left out.
  /// - Where the wall clock disagrees (it was set, or the machine slept), it ends its
  ///   monotonic length after its start: a suspend is left out, and the window keeps its length.
  ///   The next then starts at the wall time when that is ahead (a gap, that no window covers),
  ///   and where this one ended when the wall clock is behind (it was set back: the windows
  ///   follow each other with their lengths, and the wall time they would go back to is already
  ///   covered).
  Window close(hl_core::Duration planned_end, hl_core::Instant wall, hl_core::Duration monotonic);
  hl_core::Instant start() const { return start_; }

 private:
  hl_core::Instant start_;
  hl_core::Duration start_monotonic_;
};

/// The pulse time of a window: 5.1 s (period + 0.1) when nothing happened, else 0.
double pulse_time_for(const hl_core::Json& counts);

/// The program: returns its exit status. Stops at once on SIGINT or SIGTERM, sending the
/// window so far and everything held for merging to the queue first.
int main(int argc, char** argv);

}  // namespace hl_watcher_input
