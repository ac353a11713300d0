#pragma once
// What holds notifications back for a while: a snooze that the user asked for (a small file
// that `hl-notify snooze` writes and the running service reads, so that it works across
// processes on every system) and quiet hours from the settings.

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

/// The snooze's end as the file says; absent when the file is missing. Throws
/// std::runtime_error for a file that cannot be read or understood.
std::optional<Instant> read_snooze(const std::filesystem::path& file);
/// Snoozes until `until`, or ends the snooze when absent (the file goes).
void write_snooze(const std::filesystem::path& file, std::optional<Instant> until);

/// Why notifications are held, and until when.
struct HoldState {
  enum class Kind { kSnoozed, kQuiet };
  Kind kind;
  Instant until;
  /// "Snoozed until 14:30" or "Quiet hours until 07:00".
  std::string text;
};

class Hold {
 public:
  Hold(std::vector<QuietRange> quiet, std::filesystem::path snooze_file);

  /// The hold at `now`: a snooze first, then quiet hours; absent when notifications may show.
  /// A damaged snooze file counts as no snooze (said once at WARNING).
  std::optional<HoldState> at(Instant now);
  /// Quiet hours from changed settings.
  void set_quiet(std::vector<QuietRange> quiet);

 private:
  std::vector<QuietRange> quiet_;  // guarded by mutex_
  std::filesystem::path snooze_file_;
  std::mutex mutex_;
  std::optional<std::string> warned_;  // the last damage reported
};

}  // namespace hl_notify
