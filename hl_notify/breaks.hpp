#pragma once
// Break reminders: a notification after a long stretch at the keyboard without a break,
// measured on this machine from its last-input time, so that it works while the server is
// away and sees breaks shorter than the AFK watcher's timeout.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hl_core/clock.hpp"
#include "hl_notify/loops.hpp"
#include "hl_notify/service.hpp"

namespace hl_notify {

/// "50m", "1h30m", "90s", "2h", or "0": whole hours, minutes and seconds in that order.
/// Throws std::invalid_argument for anything else.
Duration parse_duration_text(const std::string& text);

/// "45 s", "52 min", "1 h 10 min": minutes dropped below a minute, seconds above it.
std::string break_text(Duration span);

struct BreakSettings {
  /// Time at the keyboard without a break before a reminder.
  Duration every{};
  /// An idle stretch at least this long counts as a break.
  Duration length{};
  /// The reminder comes again after this while the stretch goes on; zero for once.
  Duration repeat{};
};

/// How often idle time is read while the user is away or a reminder waits for them.
inline constexpr Duration kBreakLookInterval = std::chrono::seconds(5);
/// The same during a break, where the source wakes the loop on the user's return.
inline constexpr Duration kBreakLookWhenWoken = std::chrono::minutes(10);

/// The rules, fed with what the idle source says at each look. The stretch starts at the
/// program's start and again at the first input after a break: an idle stretch of at least
/// `length`, or a time asleep (the boot clock moving past the monotonic one) of that long. A
/// wall clock set back or ahead is no break: the stretch keeps its length.
/// Whether notifications are held at a moment, and whether the hold's end will be told (the
/// loop is then woken), so that a reminder due meanwhile need not be asked about again before.
struct HeldNow {
  HeldNow(bool is_held = false, bool end_told = false) : held(is_held), tells_end(end_told) {}
  bool held;
  bool tells_end;
};

class BreakWatch {
 public:
  /// `look_every`: for a source that notices input only when asked (the X11 hook, whose idle
  /// time counts from the look that saw input), the longest time between two looks. `woken`:
  /// the source wakes the loop at the first input after idleness, so that a break needs a
  /// look only every kBreakLookWhenWoken.
  BreakWatch(BreakSettings settings, Instant now, Duration monotonic, Duration boot,
             std::optional<Duration> look_every = std::nullopt, bool woken = false);

  struct Step {
    /// The stretch so far, when a reminder is to be shown now.
    std::optional<Duration> remind;
    /// When to look next.
    Instant next_look;
  };
  /// One look at `now` (and the monotonic and boot clocks, hl_core::Clock's monotonic() and
  /// boot_time()), with `idle` as the source says (absent
  /// while it cannot tell); `held` says whether notifications are held back (a snooze, quiet
  /// hours, the desktop's do-not-disturb), asked only when a reminder is due.
  /// A reminder due while the user is idle, or while held, waits: not dropped, and not
  /// repeated, it is shown once the hold ends, with the stretch of that moment; a break taken
  /// meanwhile clears it. A hold whose end is told is not asked about again before that (a
  /// wake of the loop), one whose end is not every kBreakLookInterval.
  Step look(Instant now, Duration monotonic, Duration boot, std::optional<Duration> idle,
            const std::function<HeldNow()>& held);

  /// Where the current stretch began; absent during a break.
  std::optional<Instant> stretch_start() const;

  /// The reminder of the last look could not be shown (no notification service): it is due
  /// again, and a look within kBreakLookInterval shows it once it can be, if still due.
  void not_shown();

 private:
  Step decide(Instant now, Duration monotonic, Duration boot, std::optional<Duration> idle,
              const std::function<HeldNow()>& held);
  // Moves every instant kept by `step`, the wall clock's own since the last look.
  void follow_step(Duration step);

  BreakSettings settings_;
  std::optional<Duration> look_every_;
  bool woken_;
  Instant stretch_start_;
  std::optional<Instant> last_reminder_;
  std::optional<Instant> reminder_before_;  // last_reminder_ before the last one shown
  bool on_break_ = false;
  Instant break_since_{};  // during a break: an input after this ends it
  Instant last_now_;
  Duration last_monotonic_;
  Duration last_boot_;
};

/// Reads idle time: the duration since the last input, or absent.
using IdleSource = std::function<std::optional<Duration>()>;

/// An idle source and how it must be asked.
struct IdleReader {
  IdleSource read;
  /// See BreakWatch.
  std::optional<Duration> look_every;
  /// The source calls Clock::wake() of the loop's clock at the first input after idleness.
  bool wakes = false;
  /// What keeps that call coming; it ends with the last copy of the reader.
  std::shared_ptr<const void> subscription{};
};

/// This machine's idle source (hl_input's of this session): asked every
/// hl_input::kPolledLookInterval where it notices input only when asked (the X11 hook); where
/// it can tell the user's return after idleness (GNOME's idle monitor, the Wayland idle
/// protocols), `on_return` is called then, on the source's thread, while the reader lives, and
/// should wake the loop's clock. Throws as the source does once its display has gone.
IdleReader machine_idle_reader(std::function<void()> on_return);

/// The break loop of `hl-notify start` as a step: looks as the watch asks, and calls `remind`
/// with the stretch for each reminder; `remind` returns false when it could not show it, and
/// it comes again while it is due. `held` says whether notifications are held at that moment;
/// `on_stretch` hears each change of the stretch's start (absent during a break). Where the
/// source wakes the clock at the user's return, or a hold tells its end (`held`'s tells_end),
/// so does the loop's step.
class BreakLoop final : public Loop {
 public:
  BreakLoop(hl_core::Clock& clock, const BreakSettings& settings, IdleReader idle,
            std::function<HeldNow()> held, std::function<bool(Duration stretch)> remind,
            std::function<void(std::optional<Instant>)> on_stretch = {});
  Instant step(Instant now) override;
  bool takes_wakes() const override { return idle_.wakes || hold_wakes_; }
  bool takes_clock_sets() const override { return true; }

 private:
  hl_core::Clock& clock_;
  IdleReader idle_;
  std::function<HeldNow()> held_;
  bool hold_wakes_ = false;  // a reminder waits for a hold's end that wakes the clock
  std::function<bool(Duration)> remind_;
  std::function<void(std::optional<Instant>)> on_stretch_;
  BreakWatch watch_;
  bool told_once_ = false;
  std::optional<Instant> told_;
};

/// The break loop of `hl-notify start` on `service`: reminders "Time for a break" with the
/// snooze button, each replacing the last; each stretch's start and each break logged at INFO
/// and kept in `file` for `hl-notify status`, which goes with the loop. Woken by the service's clock where the source
/// tells the user's return. Absent, with an ERROR, where this session has no idle source (no
/// display); a source that goes away later ends the loop the same way.
std::unique_ptr<Loop> service_break_loop(Service& service, const BreakSettings& settings,
                                         const std::filesystem::path& file);

/// The break loop alone, until the clock stops. `held` says whether notifications are
/// held at that moment; `on_stretch` hears each change of the stretch's start (absent during
/// a break).
void break_loop(hl_core::Clock& clock, const BreakSettings& settings, const IdleReader& idle,
                const std::function<HeldNow()>& held,
                const std::function<bool(Duration stretch)>& remind,
                const std::function<void(std::optional<Instant>)>& on_stretch = {});

/// Where the running service keeps its current stretch for `hl-notify status`, in normal or
/// testing mode; there only while the service runs with break reminders.
std::filesystem::path stretch_file(bool testing);
/// The stretch's start, or absent during a break.
void write_stretch(const std::filesystem::path& file, std::optional<Instant> start);
/// The stretch at `now` as the running service has it: zero during a break; absent without the
/// file, with one that cannot be read, or with one whose writer no longer runs (killed).
std::optional<Duration> read_stretch(const std::filesystem::path& file, Instant now);

/// "Time for a break" and its body: "52 min at the keyboard. 5 min away will do."
std::string break_reminder_body(Duration stretch, Duration length);

}  // namespace hl_notify
