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
//
// Beside them, what the desktop holds (its do-not-disturb): told by hold sources, which the
// running service follows and keeps in a file of its own for `hl-notify status`.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hl_core/timestamp.hpp"
#include "hl_notify/loops.hpp"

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
  /// kDoNotDisturb, kFullscreen and kPresentation: the desktop's, which end when the desktop
  /// says (`until` is Instant::max()).
  enum class Kind { kSnoozed, kQuiet, kDoNotDisturb, kFullscreen, kPresentation };
  Kind kind;
  Instant until;
  /// "Snoozed until 14:30", "Quiet hours until 07:00", "Do not disturb (dunst)", "Fullscreen
  /// window (mpv)" or "Presentation (zoom)".
  std::string text;
  bool operator==(const HoldState&) const = default;
};

/// The name of a hold's kind in `hl-notify status --json`: "snoozed", "quiet", "dnd",
/// "fullscreen" or "presentation".
std::string hold_name(HoldState::Kind kind);

/// What the desktop holds: one source per kind of hold, each with its backends (the
/// notification services' do-not-disturb).
class HoldSource {
 public:
  virtual ~HoldSource() = default;
  /// What holds now (one entry for each hold, none when nothing does). A source that does not
  /// tell its changes asks its services here (a short round trip each); one that does answers
  /// what it was told.
  virtual std::vector<HoldState> holding() = 0;
  /// Whether each change is told (through the callback the source was made with), so that
  /// nothing needs asking again until then.
  virtual bool tells_changes() const = 0;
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
  /// What the desktop holds, beside or beneath `held`.
  std::vector<HoldState> desktop;
  /// Whether every desktop hold of `desktop` tells its end (see HoldSource::tells_changes).
  bool desktop_tells_changes = true;
  /// The next instant at which any of it may change by the clock alone (a snooze or quiet
  /// hours that end or begin); Instant::max() for none.
  Instant next_change = Instant::max();

  /// Every hold that holds, the one that leads first: `held`, then the desktop's.
  std::vector<HoldState> all() const;
};

/// What `hl-notify snooze` prints of `look`: the hold's text, "Snoozed until 22:10, within quiet
/// hours until 23:30" for a snooze that the quiet hours outlast, "Not snoozed" without any hold,
/// and "Not snoozed; quiet hours lifted until 23:30" while they are.
std::string hold_line(const HoldLook& look, Instant now);

class Hold {
 public:
  Hold(std::vector<QuietRange> quiet, std::filesystem::path snooze_file);

  /// The hold that leads at `now` (look(now).all()'s first); absent when notifications may
  /// show.
  std::optional<HoldState> at(Instant now);
  /// Everything that holds at `now`. A damaged snooze file counts as no snooze (said once at
  /// WARNING).
  HoldLook look(Instant now);
  /// What the desktop holds is asked of `sources` from now on (none: nothing); each lives
  /// until replaced. From the owner's thread.
  void set_sources(std::vector<std::shared_ptr<HoldSource>> sources);
  /// What `sources` hold now (the desktop part of look), for a look at that alone.
  HoldLook desktop_look();
  /// `told` hears what the desktop holds whenever a look finds it changed (on the looking
  /// thread). Call before use.
  void on_desktop_change(std::function<void(const std::vector<HoldState>&)> told) {
    on_desktop_ = std::move(told);
  }
  /// The snooze file it reads.
  const std::filesystem::path& file() const { return snooze_file_; }
  /// Quiet hours from changed settings.
  void set_quiet(std::vector<QuietRange> quiet);

 private:
  std::vector<QuietRange> quiet_;  // guarded by mutex_
  std::vector<std::shared_ptr<HoldSource>> sources_;  // guarded by mutex_
  std::function<void(const std::vector<HoldState>&)> on_desktop_;
  std::optional<std::vector<HoldState>> desktop_seen_;  // guarded by mutex_
  std::filesystem::path snooze_file_;
  std::mutex mutex_;
  std::optional<std::string> warned_;  // the last damage reported
  // The end of the `quiet` hours that hold at `from` (touching ranges as one); absent for none.
  static std::optional<Instant> quiet_end(const std::vector<QuietRange>& quiet, Instant from);
};

/// A look at the desktop's holds at each wake of the clock (a hold source that tells its
/// changes wakes it), so that what hears the changes (Hold::on_desktop_change) hears them
/// while nothing else looks.
class DesktopHoldLoop final : public Loop {
 public:
  explicit DesktopHoldLoop(Hold& hold) : hold_(hold) {}
  Instant step(Instant) override {
    hold_.desktop_look();
    return Instant::max();
  }
  bool takes_wakes() const override { return true; }

 private:
  Hold& hold_;
};

/// Where the running service keeps what the desktop holds for `hl-notify status`, in normal or
/// testing mode; there only while something holds.
std::filesystem::path desktop_hold_file(bool testing);
/// Keeps `holds` (removes the file for none).
void write_desktop_holds(const std::filesystem::path& file, const std::vector<HoldState>& holds);

/// The running service's desktop holds, from its file: nothing without the file, with one
/// that cannot be read, or with one whose writer no longer runs.
class DesktopHoldFile final : public HoldSource {
 public:
  explicit DesktopHoldFile(std::filesystem::path file) : file_(std::move(file)) {}
  std::vector<HoldState> holding() override;
  bool tells_changes() const override { return true; }

 private:
  std::filesystem::path file_;
};

}  // namespace hl_notify
