// Break reminders, snooze and quiet hours: the rules on the virtual clock with a scripted idle
// source, the settings, and the hold as the running service reads it.
#include "hl_notify/breaks.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/local_time.hpp"
#include "hl_notify/settings.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/times.hpp"

namespace hl_notify {
namespace {

using hl_core::DateTime;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

using hl_testsupport::at;

TEST(BreakDurations, TextAndErrors) {
  const std::pair<const char*, Duration> good[] = {
      {"50m", minutes(50)}, {"1h30m", hours(1) + minutes(30)}, {"90s", seconds(90)},
      {"2h", hours(2)},     {"0", Duration::zero()},           {"1h0m5s", hours(1) + seconds(5)},
  };
  for (const auto& [text, span] : good) EXPECT_EQ(parse_duration_text(text), span) << text;
  for (const char* bad : {"", "50", "m", "5x", "30m1h", "1h1h", "-5m", "1.5h", "5 m", "99999999s"}) {
    EXPECT_THROW(parse_duration_text(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(break_reminder_body(minutes(52) + seconds(59), minutes(5)),
            "52 min at the keyboard. 5 min away will do.");
  EXPECT_EQ(break_reminder_body(seconds(45), seconds(90)), "45 s at the keyboard. 1 min away will do.");
  EXPECT_EQ(break_text(hours(1) + minutes(10)), "1 h 10 min");
  EXPECT_EQ(break_text(hours(2)), "2 h");
}

// The user types all the time except in `away` spans [from, to], and is seen back at the next
// look; the watch runs on a virtual clock.
struct BreakRow {
  const char* name;
  BreakSettings settings;
  std::vector<std::pair<Duration, Duration>> away;    // [from, to) after the start
  std::vector<std::pair<Duration, Duration>> held;    // notifications held in [from, to)
  std::vector<std::pair<Duration, Duration>> asleep;  // a suspend at .first for .second
  Duration until;
  std::vector<Duration> reminders;  // when, after the start
  // A source like the X11 hook: it notices input only when asked, and counts the idle time
  // from the look that saw it.
  bool polled = false;
  std::vector<std::pair<Duration, Duration>> unshown{};  // no notification service in [from, to)
  std::vector<std::pair<Duration, Duration>> stepped{};  // the wall clock set by .second at .first
};

TEST(BreakRules, OnTheVirtualClock) {
  const BreakSettings usual{minutes(50), minutes(5), minutes(10)};
  const BreakRow rows[] = {
      {"exactly at every, then every repeat", usual, {}, {}, {}, minutes(71),
       {minutes(50), minutes(60), minutes(70)}},
      {"once with repeat 0", {minutes(50), minutes(5), Duration::zero()}, {}, {}, {},
       minutes(120), {minutes(50)}},
      // The stretch begins at the look that sees the user back, within one look interval.
      {"an idle stretch of length resets it", usual, {{minutes(20), minutes(25)}}, {}, {},
       minutes(80), {minutes(75) + kBreakLookInterval}},
      {"one of length less a second does not", usual,
       {{minutes(20), minutes(25) - seconds(1)}}, {}, {}, minutes(55), {minutes(50)}},
      {"none while idle: shown on the return", usual, {{minutes(49), minutes(52)}}, {}, {},
       minutes(61), {minutes(52) + kBreakLookInterval}},
      {"none when the idleness becomes a break", usual, {{minutes(48), minutes(60)}}, {}, {},
       minutes(109), {}},
      {"a suspend of length resets it", usual, {}, {}, {{minutes(30), minutes(10)}}, minutes(95),
       {minutes(90)}},
      {"a short suspend does not", usual, {}, {}, {{minutes(30), minutes(2)}}, minutes(55),
       {minutes(50)}},
      {"held, then shown when the hold ends", usual, {}, {{minutes(45), minutes(65) - seconds(1)}}, {},
       minutes(76), {minutes(65), minutes(75)}},
      {"a source that notices input only when asked is asked often enough", usual,
       {{minutes(20) + seconds(31), minutes(25) + seconds(36)}}, {}, {}, minutes(80),
       {minutes(75) + seconds(40)}, true},
      {"one that could not be shown comes when it can, once with repeat 0",
       {minutes(50), minutes(5), Duration::zero()}, {}, {}, {}, minutes(120), {minutes(52)},
       false, {{minutes(45), minutes(52)}}},
      {"and a repeat that could not be shown is not put off by a repeat", usual, {}, {}, {},
       minutes(75), {minutes(50), minutes(61), minutes(71)}, false, {{minutes(60), minutes(61)}}},
      // After the step the wall clock reads an hour more: the reminders come at 50, 60 and 70
      // minutes at the keyboard all the same.
      {"a wall clock set an hour ahead is no break", usual, {}, {}, {}, minutes(131),
       {minutes(110), minutes(120), minutes(130)}, false, {}, {{minutes(30), hours(1)}}},
      // Set an hour back, the wall clock reads an hour less: the reminders come at 50, 60 and
      // 70 minutes at the keyboard, not an hour late.
      {"a wall clock set an hour back puts off no reminder", usual, {}, {}, {}, minutes(11),
       {-minutes(10), Duration::zero(), minutes(10)}, false, {}, {{minutes(30), -hours(1)}}},
  };
  const Instant start = at("2026-12-16T09:00:00Z");
  for (const auto& row : rows) {
    hl_core::VirtualClock clock(start, 1);
    const Duration boot_start = clock.boot_time();
    const auto in_any = [&](const auto& spans, Instant now) -> std::optional<Instant> {
      for (const auto& [from, to] : spans) {
        if (now >= start + from && now <= start + to) return start + from;
      }
      return std::nullopt;
    };
    std::vector<Duration> shown;
    std::optional<Instant> last_read;
    Instant last_activity = start;
    const auto exact = [&]() -> std::optional<Duration> {
      const Instant now = clock.now();
      const auto since = in_any(row.away, now);
      return since ? now - *since : Duration::zero();
    };
    const auto polled = [&]() -> std::optional<Duration> {
      const Instant now = clock.now();
      // Input since the last read unless all of that time lay in one span away.
      bool input = true;
      for (const auto& [from, to] : row.away) {
        if (last_read && *last_read >= start + from && now <= start + to) input = false;
      }
      if (input) last_activity = now;
      last_read = now;
      return now - last_activity;
    };
    std::thread loop([&] {
      break_loop(
          clock, row.settings,
          IdleReader{[&] { return row.polled ? polled() : exact(); },
                     row.polled ? std::optional<Duration>(kBreakLookInterval) : std::nullopt,
                     false},
          [&] { return in_any(row.held, clock.now()).has_value(); },
          [&](Duration stretch) {
            if (in_any(row.unshown, clock.now()) && clock.now() < start + row.unshown[0].second) {
              return false;
            }
            shown.push_back(clock.now() - start);
            EXPECT_LE(stretch, clock.boot_time() - boot_start) << row.name;
            return true;
          });
    });
    clock.wait_until_idle();
    for (const auto& [when, span] : row.asleep) {
      clock.advance_to(start + when);
      clock.suspend(span);
    }
    for (const auto& [when, span] : row.stepped) {
      clock.advance_to(start + when);
      clock.step(span);
    }
    clock.advance_to(start + row.until);
    clock.stop();
    loop.join();
    EXPECT_EQ(shown, row.reminders) << row.name;
  }
}

TEST(BreakRules, TheStretchReportedIsTheTimeAtTheKeyboard) {
  const Instant start = at("2026-12-16T09:00:00Z");
  BreakWatch watch({minutes(50), minutes(5), minutes(10)}, start, Duration::zero(),
                   Duration::zero());
  const auto never_held = [] { return false; };
  // Away from 09:10 to 09:20, back at 09:20:00 exactly.
  auto step = watch.look(start + minutes(20) - seconds(2), minutes(20) - seconds(2),
                         minutes(20) - seconds(2), minutes(10) - seconds(2), never_held);
  EXPECT_FALSE(watch.stretch_start());
  step = watch.look(start + minutes(20) + seconds(3), minutes(20) + seconds(3),
                    minutes(20) + seconds(3), seconds(3), never_held);
  EXPECT_EQ(watch.stretch_start(), start + minutes(20));
  EXPECT_EQ(step.next_look, start + minutes(25));  // when 5 min idle would make a break
  step = watch.look(start + minutes(70), minutes(70), minutes(70), Duration::zero(), never_held);
  EXPECT_EQ(step.remind, minutes(50));
  // The same last input, estimated as `now - idle` a few microseconds later at each look
  // (two clocks read apart), is no input: the break goes on.
  step = watch.look(start + minutes(80), minutes(80), minutes(80), minutes(10), never_held);
  ASSERT_FALSE(watch.stretch_start());
  for (const auto later : {Duration(1), Duration(3), Duration(40)}) {
    step = watch.look(start + minutes(81), minutes(81), minutes(81), minutes(11) - later,
                      never_held);
    EXPECT_FALSE(watch.stretch_start()) << later.count() << " us";
  }
  step = watch.look(start + minutes(82), minutes(82), minutes(82), seconds(1), never_held);
  EXPECT_EQ(watch.stretch_start(), start + minutes(82) - seconds(1)) << "real input ends it";
  // A source that cannot tell gives no reminder, and a look again soon.
  step = watch.look(start + minutes(90), minutes(90), minutes(90), std::nullopt, never_held);
  EXPECT_FALSE(step.remind);
  EXPECT_EQ(step.next_look, start + minutes(90) + kBreakLookInterval);
}

// Looks of the watch 30 min into a stretch at the keyboard, then 20 min later, with the wall
// clock set or the machine asleep between the first two: a step of the wall clock is no break,
// and the stretch keeps its length; a suspend of the break's length is one, whatever the wall
// clock did meanwhile.
TEST(BreakRules, AWallClockSetIsNoBreakAndASuspendIs) {
  const Instant start = at("2026-12-16T09:00:00Z");
  const Duration long_ago = hours(100);  // the monotonic and boot clocks at the start
  const struct {
    const char* name;
    Duration step;    // of the wall clock, after 30 min
    Duration asleep;  // then
    bool a_break;
  } rows[] = {
      {"set back an hour", -hours(1), Duration::zero(), false},
      {"set ahead an hour", hours(1), Duration::zero(), false},
      {"set ahead a minute", minutes(1), Duration::zero(), false},
      {"asleep for 10 min", Duration::zero(), minutes(10), true},
      {"asleep for 2 min", Duration::zero(), minutes(2), false},
      {"asleep for 10 min, the wall clock an hour behind after it", -hours(1), minutes(10), true},
      {"asleep for 2 min, the wall clock an hour ahead after it", hours(1), minutes(2), false},
  };
  const auto never_held = [] { return false; };
  for (const auto& row : rows) {
    BreakWatch watch({minutes(50), minutes(5), minutes(10)}, start, long_ago, long_ago);
    // Typing all along: the source says no idleness at each look.
    const Instant woke = start + minutes(30) + row.asleep + row.step;
    const Duration awake = long_ago + minutes(30);
    watch.look(woke, awake, awake + row.asleep, Duration::zero(), never_held);
    if (row.a_break) {
      EXPECT_EQ(watch.stretch_start(), woke) << row.name << ": a new stretch from the return";
    } else {
      EXPECT_EQ(watch.stretch_start(), woke - minutes(30) - row.asleep) << row.name;
    }
    const auto step = watch.look(woke + minutes(20), awake + minutes(20),
                                 awake + row.asleep + minutes(20), Duration::zero(), never_held);
    EXPECT_EQ(step.remind, row.a_break ? std::nullopt : std::optional<Duration>(minutes(50) +
                                                                                 row.asleep))
        << row.name;
  }
}

TEST(BreakStretchFile, IsTheRunningWritersOnly) {
  const auto file = stretch_file(true);
  const Instant start = at("2026-12-16T09:00:00Z");
  write_stretch(file, start);
  EXPECT_EQ(read_stretch(file, start + minutes(3)), minutes(3));
  write_stretch(file, std::nullopt);
  EXPECT_EQ(read_stretch(file, start + minutes(3)), Duration::zero()) << "on a break";
  // Left by a service that was killed: no process has that id (beyond any system's range).
  std::ofstream(file) << R"({"start": "2026-12-16T09:00:00Z", "pid": 1073741823})";
  EXPECT_EQ(read_stretch(file, start + minutes(3)), std::nullopt);
  std::ofstream(file) << R"({"start": "2026-12-16T09:00:00Z"})";
  EXPECT_EQ(read_stretch(file, start + minutes(3)), std::nullopt) << "an older file";
  std::filesystem::remove(file);
  EXPECT_EQ(read_stretch(file, start), std::nullopt);
}

TEST(Hold, QuietHoursAcrossMidnightAndSnoozes) {
  hl_testsupport::LocalZone zone("CET-1");  // UTC+1 all year
  const auto file = snooze_file(true);
  std::filesystem::remove(file);
  Hold hold({*parse_quiet_range("22:00-07:00"), *parse_quiet_range("12:00-13:00")}, file);
  const struct {
    const char* utc;
    const char* held;
  } rows[] = {
      {"2026-12-16T20:59:59Z", ""},  // 21:59:59 local
      {"2026-12-16T21:00:00Z", "Quiet hours until tomorrow 07:00"},
      {"2026-12-17T02:00:00Z", "Quiet hours until 07:00"},
      {"2026-12-17T05:59:59Z", "Quiet hours until 07:00"},
      {"2026-12-17T06:00:00Z", ""},
      {"2026-12-17T11:30:00Z", "Quiet hours until 13:00"},
      {"2026-12-17T12:00:00Z", ""},
  };
  for (const auto& row : rows) {
    const auto state = hold.at(at(row.utc));
    EXPECT_EQ(state ? state->text : "", row.held) << row.utc;
    if (state) {
      EXPECT_EQ(state->kind, HoldState::Kind::kQuiet);
    }
  }

  // Ranges that overlap or touch hold until the last one's end.
  Hold joined({*parse_quiet_range("22:00-07:00"), *parse_quiet_range("06:00-08:30"),
               *parse_quiet_range("08:30-09:00"), *parse_quiet_range("12:00-13:00")},
              file);
  EXPECT_EQ(joined.at(at("2026-12-17T02:00:00Z"))->text, "Quiet hours until 09:00");
  EXPECT_EQ(joined.at(at("2026-12-17T11:30:00Z"))->text, "Quiet hours until 13:00");
  Hold all_day({*parse_quiet_range("00:00-12:00"), *parse_quiet_range("12:00-00:00")}, file);
  EXPECT_TRUE(all_day.at(at("2026-12-17T02:00:00Z"))) << "held, and the look ends";

  // A snooze leads, in local time, with the date when it ends on another day.
  write_snooze(file, at("2026-12-16T13:30:00Z"));
  auto state = hold.at(at("2026-12-16T11:30:00Z"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->text, "Snoozed until 14:30");
  EXPECT_EQ(state->kind, HoldState::Kind::kSnoozed);
  EXPECT_EQ(hold.at(at("2026-12-15T11:30:00Z"))->text, "Snoozed until 2026-12-16 14:30");
  EXPECT_EQ(hold.at(at("2026-12-15T18:00:00Z"))->text, "Snoozed until tomorrow 14:30");
  // "until 18:54" said at 18:54:18 is tomorrow's; "30s" at 18:53:03 ends at 18:53:33.
  EXPECT_EQ(local_clock_text(next_local_time(at("2026-12-16T17:54:18Z"), 18 * 60 + 54),
                             at("2026-12-16T17:54:18Z")),
            "tomorrow 18:54");
  EXPECT_EQ(local_clock_text(at("2026-12-16T17:53:33.4Z"), at("2026-12-16T17:53:03Z")),
            "18:53:33");
  EXPECT_FALSE(hold.at(at("2026-12-16T13:30:00Z"))) << "over at its end";
  write_snooze(file, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(hold.at(at("2026-12-16T10:00:00Z")));

  // A damaged file is no snooze, said once.
  hl_testsupport::LogCapture log;
  for (const char* damaged : {"{\"until\": 5}", "not json", ""}) {
    std::ofstream(file) << damaged;
    EXPECT_FALSE(hold.at(at("2026-12-16T10:00:00Z"))) << damaged;
    EXPECT_FALSE(hold.at(at("2026-12-16T10:00:10Z"))) << damaged;
  }
  EXPECT_EQ(log.count("[WARNING]: Not snoozed: " + file.string() + ": not a snooze state"), 3);
  std::filesystem::remove(file);

  // "until 07:00" is the next 07:00 of the local clock.
  EXPECT_EQ(next_local_time(at("2026-12-16T05:00:00Z"), 7 * 60), at("2026-12-16T06:00:00Z"));
  EXPECT_EQ(next_local_time(at("2026-12-16T06:00:00Z"), 7 * 60), at("2026-12-17T06:00:00Z"));
}

TEST(NotifySettings, BreaksQuietHoursAndTheTray) {
  const std::filesystem::path file = hl_core::config_file("hl-notify");
  std::filesystem::remove(file);
  EXPECT_FALSE(load_breaks()) << "off by default";
  EXPECT_TRUE(load_quiet_hours().empty());
  EXPECT_FALSE(load_breaks()) << "and with the template written";
  EXPECT_TRUE(load_notify_settings().tray) << "the tray icon is on by default";

  std::ofstream(file) << "[notify]\nquiet = [\"22:00-7:00\", \"12:00-13:00\"]\n"
                         "[breaks]\nevery = \"1h30m\"\nrepeat = \"0\"\n";
  const auto breaks = load_breaks();
  ASSERT_TRUE(breaks);
  EXPECT_EQ(breaks->every, minutes(90));
  EXPECT_EQ(breaks->length, minutes(5));
  EXPECT_EQ(breaks->repeat, Duration::zero());
  EXPECT_EQ(load_quiet_hours(),
            (std::vector<QuietRange>{{22 * 60, 7 * 60}, {12 * 60, 13 * 60}}));
  std::ofstream(file) << "[tray]\nshow = \"off\"\n";
  EXPECT_FALSE(load_notify_settings().tray);
  EXPECT_EQ(load_notify_settings().dnd, (DndSettings{true, "do-not-disturb"})) << "on by default";
  std::ofstream(file) << "[hold]\ndnd = false\nmako_mode = \"away\"\n";
  EXPECT_EQ(load_notify_settings().dnd, (DndSettings{false, "away"}));
  std::ofstream(file) << "";
  EXPECT_EQ(load_notify_settings().window_hold,
            (WindowHoldSettings{true, true, {"zoom", "obs"}}))
      << "on by default";
  std::ofstream(file) << "[hold]\nfullscreen = false\npresentation = false\napps = [\"Teams\"]\n";
  EXPECT_EQ(load_notify_settings().window_hold, (WindowHoldSettings{false, false, {"Teams"}}));
  std::ofstream(file) << "[hold]\napps = []\n";
  EXPECT_TRUE(load_notify_settings().window_hold.any()) << "nothing listed, fullscreen still on";
  std::ofstream(file) << "[hold]\nfullscreen = false\napps = []\n";
  EXPECT_FALSE(load_notify_settings().window_hold.any()) << "no window source is started";

  const std::pair<const char*, const char*> bad_files[] = {
      {"[breaks]\nevery = \"50\"\n",
       "[breaks] every must be a duration such as \"50m\", \"1h30m\" or \"90s\", not \"50\""},
      {"[breaks]\nevery = 50\n", "[breaks] every must be a text such as \"50m\""},
      {"[breaks]\nevery = \"0\"\n", "[breaks] every must be longer than zero"},
      {"[breaks]\nevery = \"50m\"\nlength = \"5 min\"\n",
       "[breaks] length must be a duration such as \"50m\", \"1h30m\" or \"90s\", not \"5 min\""},
      {"[notify]\nquiet = \"22:00-07:00\"\n",
       "[notify] quiet must be an array of ranges such as [\"22:00-07:00\"]"},
      {"[notify]\nquiet = [\"22:00-24:00\"]\n",
       "[notify] quiet: \"22:00-24:00\" is no range of local time such as \"22:00-07:00\""},
      {"[notify]\nquiet = [\"07:00-07:00\"]\n",
       "[notify] quiet: \"07:00-07:00\" is no range of local time such as \"22:00-07:00\""},
      {"[tray]\nshow = \"no\"\n", "[tray] show must be \"auto\" or \"off\", not \"no\""},
      {"[tray]\nshow = false\n",
       "[tray] show must be \"auto\" or \"off\", not a value of type boolean"},
      {"tray = 1\n", "[tray] must be a table"},
      {"[hold]\ndnd = \"no\"\n", "[hold] dnd must be true or false"},
      {"[hold]\nmako_mode = 1\n", "[hold] mako_mode must be a text"},
      {"[hold]\nfullscreen = 1\n", "[hold] fullscreen must be true or false"},
      {"[hold]\npresentation = \"yes\"\n", "[hold] presentation must be true or false"},
      {"[hold]\napps = \"zoom\"\n",
       "[hold] apps must be an array of program names such as [\"zoom\"]"},
      {"[hold]\napps = [\"zoom\", 2]\n", "[hold] apps: an entry is no program name"},
  };
  for (const auto& [bad, message] : bad_files) {
    std::ofstream(file) << bad;
    try {
      load_notify_settings();
      ADD_FAILURE() << "accepted " << bad;
    } catch (const hl_core::ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), file.string() + ": " + message);
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace hl_notify

namespace hl_notify {
namespace {

// A desktop's do-not-disturb in scripted spans after the start, which tells its changes or not.
class ScriptedHold final : public HoldSource {
 public:
  ScriptedHold(hl_core::Clock& clock, Instant start,
               std::vector<std::pair<Duration, Duration>> spans, bool tells)
      : clock_(clock), start_(start), spans_(std::move(spans)), tells_(tells) {}
  std::vector<HoldState> holding() override {
    const Instant now = clock_.now();
    for (const auto& [from, to] : spans_) {
      if (now >= start_ + from && now < start_ + to) {
        return {HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), "Do not disturb (test)"}};
      }
    }
    return {};
  }
  bool tells_changes() const override { return tells_; }

 private:
  hl_core::Clock& clock_;
  Instant start_;
  std::vector<std::pair<Duration, Duration>> spans_;
  bool tells_;
};

// Holds coming and going on the virtual clock, as the running service has them: the hold of
// its snooze file, quiet hours and a desktop's do-not-disturb, whose change wakes the loop.
TEST(BreakRules, HoldTransitions) {
  const hl_testsupport::LocalZone utc("UTC0");
  const BreakSettings usual{minutes(50), minutes(5), minutes(10)};
  const struct {
    const char* name;
    std::vector<std::pair<Duration, Duration>> dnd;  // [from, to)
    bool dnd_tells;
    std::vector<std::pair<Duration, Duration>> away;      // [from, to]
    std::optional<std::pair<Duration, Duration>> snooze;  // set at .first until .second
    std::vector<QuietRange> quiet;                        // the start is 09:00
    Duration until;
    // When each reminder comes (at most a look interval later) and its stretch.
    std::vector<std::pair<Duration, Duration>> reminders;
    int most_looks_held;  // looks while the do-not-disturb holds alone
  } rows[] = {
      {"due during do-not-disturb: one at its end, with the time at the keyboard then",
       {{minutes(45), minutes(75)}},
       true,
       {},
       {},
       {},
       minutes(90),
       {{minutes(75), minutes(75)}, {minutes(85), minutes(85)}},
       8},
      {"a break taken during it clears the one due",
       {{minutes(45), minutes(80)}},
       true,
       {{minutes(55), minutes(62)}},
       {},
       {},
       minutes(115),
       {{minutes(112) + kBreakLookInterval, minutes(50)}},
       1000},
      {"a snooze over it: none at its end, the one due at the snooze's",
       {{minutes(45), minutes(75)}},
       true,
       {},
       std::pair{minutes(60), minutes(90)},
       {},
       minutes(95),
       {{minutes(90), minutes(90)}},
       4},
      {"quiet hours ending inside it: one at its end",
       {{minutes(60), minutes(90)}},
       true,
       {},
       {},
       {QuietRange{9 * 60 + 40, 10 * 60 + 10}},
       minutes(95),
       {{minutes(90), minutes(90)}},
       8},
      {"a hold that does not tell its end is asked again at each look interval",
       {{minutes(45), minutes(75)}},
       false,
       {},
       {},
       {},
       minutes(80),
       {{minutes(75), minutes(75)}},
       1000},
  };
  const Instant start = at("2026-12-16T09:00:00Z");
  for (const auto& row : rows) {
    hl_core::VirtualClock clock(start, 1);
    const auto file = snooze_file(true);
    std::filesystem::remove(file);
    Hold hold(row.quiet, file);
    hold.set_sources({std::make_shared<ScriptedHold>(clock, start, row.dnd, row.dnd_tells)});
    std::vector<std::pair<Duration, Duration>> shown;
    int looks_held = 0;
    const auto idle = [&]() -> std::optional<Duration> {
      const Instant now = clock.now();
      const HoldLook look = hold.look(now);
      if (!look.held && !look.desktop.empty()) ++looks_held;
      for (const auto& [from, to] : row.away) {
        if (now >= start + from && now <= start + to) return now - (start + from);
      }
      return Duration::zero();
    };
    std::thread loop([&] {
      break_loop(
          clock, usual, IdleReader{idle, std::nullopt, false},
          [&] {
            const HoldLook look = hold.look(clock.now());
            return HeldNow(!look.all().empty(), !look.held && look.desktop_tells_changes);
          },
          [&](Duration stretch) {
            shown.emplace_back(clock.now() - start, stretch);
            return true;
          });
    });
    clock.wait_until_idle();
    std::vector<std::pair<Duration, int>> events;  // 0: the hold changes, 1: the snooze is set
    for (const auto& [from, to] : row.dnd) {
      events.emplace_back(from, 0);
      events.emplace_back(to, 0);
    }
    if (row.snooze) events.emplace_back(row.snooze->first, 1);
    std::sort(events.begin(), events.end());
    for (const auto& [when, what] : events) {
      clock.advance_to(start + when);
      if (what == 1) write_snooze(file, start + row.snooze->second);
      // As the source's change callback does.
      if (what == 0 && row.dnd_tells) clock.wake();
      clock.wait_until_idle();
    }
    clock.advance_to(start + row.until);
    clock.stop();
    loop.join();
    std::filesystem::remove(file);
    ASSERT_EQ(shown.size(), row.reminders.size()) << row.name;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      EXPECT_GE(shown[k].first, row.reminders[k].first) << row.name << ", reminder " << k;
      EXPECT_LE(shown[k].first, row.reminders[k].first + kBreakLookInterval)
          << row.name << ", reminder " << k;
      EXPECT_GE(shown[k].second, row.reminders[k].second) << row.name << ", reminder " << k;
      EXPECT_LE(shown[k].second, row.reminders[k].second + kBreakLookInterval)
          << row.name << ", reminder " << k;
    }
    EXPECT_LE(looks_held, row.most_looks_held) << row.name;
  }
}

}  // namespace
}  // namespace hl_notify
