#pragma once
// What holds notifications back for a while: a snooze that the user asked for (a small file
// that `hl-notify snooze` writes and the running service reads, so that it works across
// processes on every system) and quiet hours from the settings, which the user may lift until
// they end (kept in the same file).
//
// The snooze file: a JSON object, {"until": ISO instant} for a snooze and
// {"quiet_hours_lifted_until": ISO instant} for quiet hours lifted until their end; either
// key may be missing, and the file goes once neither is left. It is replaced whole, never
// written in place, so a reader sees the old state or the new one.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hl_core/timestamp.hpp"

namespace hl_notify {

using hl_core::Duration;
using hl_core::Instant;

/// A range of local time in minutes since midnight; it crosses midnight when `end` < `start`.
struct QuietRange {
  int start = 0;
  int end = 0;
  bool operator==(const QuietRange&) const = default;
};

/// "22:00-07:00"; absent for anything else, or a range that starts where it ends.
std::optional<QuietRange> parse_quiet_range(const std::string& text);

/// The snooze state of the user's service in normal or testing mode.
std::filesystem::path snooze_file(bool testing);

/// What the snooze file holds.
struct SnoozeState {
  std::optional<Instant> until;
  /// Notifications show during the quiet hours that end at this instant.
  std::optional<Instant> quiet_lifted_until;
  bool operator==(const SnoozeState&) const = default;
};

/// The file's state; empty when the file is missing. Throws std::runtime_error for a file that
/// cannot be read or understood.
SnoozeState read_snooze_state(const std::filesystem::path& file);
/// Replaces the file with `state`, or removes it when the state is empty.
void write_snooze_state(const std::filesystem::path& file, const SnoozeState& state);
/// The snooze's end as the file says; absent when the file is missing or holds none. Throws
/// as read_snooze_state.
std::optional<Instant> read_snooze(const std::filesystem::path& file);
/// Snoozes until `until`, or ends the snooze when absent; lifted quiet hours stay lifted (a
/// damaged file is replaced).
void write_snooze(const std::filesystem::path& file, std::optional<Instant> until);
/// Lets notifications show during the quiet hours that end at `until`, and ends a snooze that
/// would end before them (it held nothing that the quiet hours did not).
void lift_quiet_hours(const std::filesystem::path& file, Instant until);

/// Why notifications are held, and until when.
struct HoldState {
  enum class Kind { kSnoozed, kQuiet };
  Kind kind;
  Instant until;
  /// "Snoozed until 14:30" or "Quiet hours until 07:00".
  std::string text;
};

/// Everything that holds or lifts at one instant.
struct HoldLook {
  /// What holds notifications: of a snooze and quiet hours that both hold, the one that ends
  /// later (quiet hours when both end together).
  std::optional<HoldState> held;
  /// The snooze's end, when one holds, whether or not it leads.
  std::optional<Instant> snoozed_until;
  /// The end of the quiet hours that hold now, lifted or not; `quiet_end` says it ("23:30").
  std::optional<Instant> quiet_until;
  std::string quiet_end;
  /// The quiet hours of now are lifted: notifications show during them.
  bool quiet_lifted = false;
  /// The next instant at which any of it may change by the clock alone (a snooze or quiet
  /// hours that end or begin); Instant::max() for none.
  Instant next_change = Instant::max();
};

/// What `hl-notify snooze` prints of `look`: the hold's text, "Snoozed until 22:10, within quiet
/// hours until 23:30" for a snooze that the quiet hours outlast, "Not snoozed" without any hold,
/// and "Not snoozed; quiet hours lifted until 23:30" while they are.
std::string hold_line(const HoldLook& look, Instant now);

class Hold {
 public:
  Hold(std::vector<QuietRange> quiet, std::filesystem::path snooze_file);

  /// The hold at `now` (look(now).held); absent when notifications may show.
  std::optional<HoldState> at(Instant now);
  /// Everything that holds at `now`. A damaged snooze file counts as no snooze (said once at
  /// WARNING).
  HoldLook look(Instant now);
  /// The snooze file it reads.
  const std::filesystem::path& file() const { return snooze_file_; }
  /// Quiet hours from changed settings.
  void set_quiet(std::vector<QuietRange> quiet);

 private:
  std::vector<QuietRange> quiet_;  // guarded by mutex_
  std::filesystem::path snooze_file_;
  std::mutex mutex_;
  std::optional<std::string> warned_;  // the last damage reported
  // The end of the `quiet` hours that hold at `from` (touching ranges as one); absent for none.
  static std::optional<Instant> quiet_end(const std::vector<QuietRange>& quiet, Instant from);
};

}  // namespace hl_notify
