// Check-in texts, alert rules and the three loops of the service on a virtual clock, against a
// real stand-in server and a real notification service on a private bus.
#include "hl_notify/checkins.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "hl_client/classes.hpp"
#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/alerts.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/reload.hpp"
#include "hl_notify/settings.hpp"
#include "hl_notify/tray/tray.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/times.hpp"
#include "testsupport/tray_watcher.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_core::DateTime;
using hl_core::Event;
using hl_core::Json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

using hl_testsupport::at;

TimeMap times(std::vector<std::pair<std::string, Duration>> entries) {
  TimeMap map;
  for (const auto& [name, span] : entries) map.add(name, span);
  return map;
}

TEST(CheckinText, LargestFirstAboveTwoPercentAtMostFour) {
  const struct {
    const char* name;
    TimeMap map;
    const char* text;
  } rows[] = {
      {"the worked example: Comms at exactly 2 % is left out",
       times({{"Work", hours(3)}, {"Uncategorized", minutes(54)}, {"Media", hours(1)},
              {"Comms", minutes(6)}, {"All", hours(5)}}),
       "- All: 5h\n- Work: 3h\n- Media: 1h\n- Uncategorized: 54m"},
      {"above 2 % but fifth",
       times({{"Work", hours(3)}, {"Uncategorized", minutes(54)}, {"Media", hours(1)},
              {"Comms", minutes(7)}, {"All", hours(5)}}),
       "- All: 5h\n- Work: 3h\n- Media: 1h\n- Uncategorized: 54m"},
      {"a category holding all the time comes before All",
       times({{"Work", minutes(30)}, {"All", minutes(30)}}), "- Work: 30m\n- All: 30m"},
      {"nothing spent", times({{"All", Duration::zero()}}), ""},
  };
  for (const auto& row : rows) EXPECT_EQ(checkin_text(row.map), row.text) << row.name;
}

TEST(CategoryAlert, ThresholdsAndTheNextOne) {
  CategoryAlert alert("Work", {minutes(15), minutes(30), hours(1)}, std::nullopt, true);
  EXPECT_EQ(alert.label, "Work");
  EXPECT_EQ(CategoryAlert("", {hours(1)}).label, "All");
  EXPECT_EQ(CategoryAlert("All", {hours(1)}, "").label, "All");
  EXPECT_THROW(CategoryAlert("Work", {}), std::invalid_argument);
  alert.time_spent = minutes(20);
  alert.max_triggered = minutes(15);
  EXPECT_EQ(alert.thresholds_untriggered(), (std::vector<Duration>{minutes(30), hours(1)}));
  EXPECT_EQ(alert.time_to_next_threshold(at("2026-03-02T12:00:00Z")), minutes(10));
  alert.max_triggered = hours(1);
  // All reached: until the next offset day has begun (04:00 UTC) plus the smallest threshold.
  EXPECT_EQ(alert.time_to_next_threshold(at("2026-03-02T12:00:00Z")), hours(16) + minutes(15));
  EXPECT_EQ(alert.time_to_next_threshold(at("2026-03-03T02:00:00Z")), hours(2) + minutes(15));
  EXPECT_EQ(alert.time_to_next_threshold(at("2026-03-03T04:00:00Z")), minutes(15));
  // The built-in table, as the settings give it without a file of the user's.
  std::filesystem::remove(hl_core::config_file("hl-notify"));
  EXPECT_EQ(load_alerts()[1].label, "\xF0\x9F\x90\xA6 Twitter");
  EXPECT_EQ(load_alerts()[3].label, "\xF0\x9F\x92\xBC Work");
}

// The service as `start` runs it: the alert loop, the hourly check-ins and the new day under
// one owner on a virtual clock; the test moves the clock and feeds the server minute by minute.
class SimulatedService : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::point_client_config_at(server.port());
    create_buckets();
  }
  void TearDown() override { stop(); }

  // The buckets and the user's category rules (the built-in ones).
  void create_buckets() {
    client.create_bucket(kWindow, "currentwindow");
    client.create_bucket(kAfk, "afkstatus");
    Json classes = Json::array();
    for (const auto& [path, rule] : hl_client::default_classes()) {
      classes.push_back(Json{{"name", path}, {"rule", rule}});
    }
    client.set_setting("classes", classes);
  }
  // The three loops under their one owner, on one thread, as `start` runs them once the
  // first check-in has been shown.
  void start_threads() {
    threads.emplace_back([this] {
      Loops loops(clock);
      loops.add(std::make_unique<AlertLoop>(service, load_alerts()));
      loops.add(std::make_unique<CheckinLoop>(service));
      loops.add(std::make_unique<NewDayLoop>(service));
      loops.run();
    });
    clock.wait_until_idle();
  }
  void stop() {
    clock.stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
  }
  // The watchers' events of [from, to): window and AFK.
  void record(Instant from, Instant to, bool active) {
    const Duration span = to - from;
    if (active) {
      client.insert_event(kWindow, Event(nullptr, from, span, Json{{"app", "vim"},
                                                                   {"title", "notes - vim"}}));
    }
    client.insert_event(kAfk,
                        Event(nullptr, from, span, Json{{"status", active ? "not-afk" : "afk"}}));
  }
  // Moves the clock minute by minute up to `until`, recording each minute once it has passed.
  void live_until(Instant until, bool active) {
    while (clock.now() < until) {
      const Instant from = clock.now();
      const Instant to = std::min(until, from + minutes(1));
      clock.advance_to(to);
      record(from, to, active);
    }
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& n : daemon.received()) out.push_back(n.summary + " | " + n.body);
    return out;
  }

  static constexpr const char* kWindow = "hl-watcher-window_desk";
  static constexpr const char* kAfk = "hl-watcher-afk_desk";
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::NotificationDaemon daemon{hl_testsupport::session_bus_for_tests().address()};
  hl_client::HourloomClient client{"hl-notify-sim", true, "127.0.0.1",
                                   std::to_string(server.port())};
  hl_core::VirtualClock clock{at("2026-03-02T09:00:00Z"), 1};
  Service service{client, clock};
  std::vector<std::thread> threads;
};

TEST_F(SimulatedService, ADayAndTheStartOfTheNext) {
  hl_testsupport::LogCapture log;
  // Monday: at work since 06:50, so 2 h 10 min at the start at 09:00.
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  send_checkin(service);
  send_checkin_yesterday(service);  // nothing on Sunday: no notification
  start_threads();
  EXPECT_EQ(daemon.received().size(), 1u);  // the first pass is silent

  live_until(at("2026-03-02T11:00:00Z"), true);
  live_until(at("2026-03-03T04:29:00Z"), false);
  // Back on Tuesday at 04:29:20.
  clock.advance_to(at("2026-03-03T04:29:20Z"));
  record(at("2026-03-03T04:29:00Z"), at("2026-03-03T04:29:20Z"), false);
  live_until(at("2026-03-03T05:45:00Z"), true);
  stop();

  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Time today | - Work: 2h 10m\n- All: 2h 10m",
                         "Time today | - Work: 3h 9m\n- All: 3h 9m",
                         "Time spent | All: 4h",
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 4h",
                         "Time today | - Work: 4h 9m\n- All: 4h 9m",
                         "New day | It is Tuesday, 2026-03-03",
                         // Minutes count from 04:29:20 now: 30 min at 04:59:20.
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 15m",
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 30m",
                         "Time today | - Work: 30m\n- All: 30m",
                         "Time spent | All: 1h",
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 1h",
                     }));
  for (const auto& notification : daemon.received()) {
    EXPECT_EQ(notification.app_name, "HL");
    EXPECT_EQ(notification.icon, "file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png");
  }
  // Hourly check-ins only at whole hours, and only while the user is active.
  EXPECT_EQ(log.count("[INFO ]: User is AFK, skipping hourly checkin"), 17);
  EXPECT_EQ(log.count("[DEBUG]: Sleeping for 3600.0 seconds"), 21);
  EXPECT_EQ(log.count("[INFO ]: New day, sending notification"), 1);
}

TEST_F(SimulatedService, OutagesOfServerAndNotificationServiceAreRiddenOut) {
  hl_testsupport::LogCapture log;
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();
  live_until(at("2026-03-02T10:45:00Z"), true);

  // The server is away from 10:45 to 10:55, when 4 h of work are reached (10:50).
  server.stop();
  clock.advance_to(at("2026-03-02T10:55:00Z"));
  EXPECT_EQ(log.count("[WARNING]: Alert "), 1) << "once for the outage, whichever alert met it";
  EXPECT_GE(log.count("[DEBUG]: Alert "), 1) << "the passes after";
  server.start();  // it kept nothing: the watchers' data comes again
  create_buckets();
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T10:55:00Z"), true);

  // The notification service is away from 10:58 to 11:05: the 11:00 check-in is lost.
  live_until(at("2026-03-02T10:58:00Z"), true);
  daemon.vanish();
  live_until(at("2026-03-02T11:05:00Z"), true);
  EXPECT_EQ(log.count("[WARNING]: Hourly checkin skipped: Could not show a notification"), 1);
  daemon.appear();
  live_until(at("2026-03-02T12:00:30Z"), true);
  stop();
  EXPECT_EQ(log.count("[WARNING]: Alerts checked again"), 1);
  EXPECT_EQ(log.count("[WARNING]: Hourly checkins shown again"), 1);
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Time today | - Work: 3h 9m\n- All: 3h 9m",
                         "Time spent | All: 4h  (4h 5m)",
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 4h  (4h 5m)",
                         "Time today | - Work: 5h 9m\n- All: 5h 9m",
                     }));
}

TEST_F(SimulatedService, AnAlertNotShownWhileTheNotificationServiceIsAwayComesOnItsReturn) {
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();
  live_until(at("2026-03-02T10:45:00Z"), true);
  daemon.vanish();
  live_until(at("2026-03-02T10:55:00Z"), true);
  EXPECT_TRUE(daemon.received().size() == 1u);  // only the 10:00 check-in
  daemon.appear();
  live_until(at("2026-03-02T10:56:00Z"), true);
  stop();
  // Shown with the time as last read (at most a minute old), when the service is back.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Time today | - Work: 3h 9m\n- All: 3h 9m",
                                               "Time spent | All: 4h  (4h 4m)",
                                               "Goal reached! | \xF0\x9F\x92\xBC Work: 4h  (4h 4m)"}));
}

TEST_F(SimulatedService, ServerRequestsStayWithinTheCacheBound) {
  // Work still growing, so the alerts keep looking; no whole hour in the window.
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();
  live_until(at("2026-03-02T10:40:00Z"), true);
  server.clear_requests();
  live_until(at("2026-03-02T10:50:00Z"), true);
  int service_requests = 0;
  for (const auto& request : server.requests()) {
    const bool feeding = request["method"] == "POST" &&
                         request["target"].get<std::string>().find("/events") != std::string::npos;
    if (!feeding) ++service_requests;
  }
  stop();
  // At most one get_time refresh a minute (host name, category rules, query); the status is
  // only read at whole hours and at a new day.
  std::printf("server requests over 10 simulated minutes: %d (%.1f a minute)\n",
              service_requests, service_requests / 10.0);
  EXPECT_LE(service_requests, 3 * 10);
}

// The tray's minute look beside the alerts, read through the icon as a tray host reads it: a
// server stopped under them shows at the first look that fails, and stays shown while the
// alerts' reads within each minute fail too; the figures come back with the server.
TEST_F(SimulatedService, TheTooltipSaysOfflineAtTheFirstFailedLookAndUntilAReadWorks) {
  hl_testsupport::LogCapture log;
  hl_testsupport::LocalZone utc("UTC0");
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  hl_testsupport::TrayWatcher watcher(bus);
  Hold hold({}, snooze_file(true));
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  threads.emplace_back([this, &hold] {
    Loops loops(clock);
    loops.add(std::make_unique<AlertLoop>(service, load_alerts()));
    loops.add(std::make_unique<TrayLoop>(service, hold, snooze_file(true), true));
    loops.run();
  });
  clock.wait_until_idle();
  ASSERT_TRUE(watcher.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, watcher.registered()[0]);
  // The tooltip once it holds what `wanted` asks.
  const auto tooltip = [&](const std::function<bool(const std::string&)>& wanted) {
    std::string shown;
    hl_testsupport::eventually([&] { return wanted(shown = item.tooltip()); },
                               std::chrono::seconds(10), std::chrono::milliseconds(20));
    return shown;
  };
  const std::string day = "All 2h 10m \u00b7 Work 2h 10m";
  EXPECT_EQ(tooltip([&](const std::string& text) { return text == day; }), day);

  live_until(at("2026-03-02T09:05:00Z"), true);
  const std::string before = item.tooltip();
  EXPECT_EQ(before.rfind("All 2h 1", 0), 0u) << before;
  server.stop();
  // The next look is due within a minute and ten seconds.
  clock.advance(seconds(70));
  const std::string offline = before + " \u00b7 offline\nAs of 09:0";
  const auto says_offline = [&](const std::string& text) {
    return text.rfind(offline, 0) == 0 &&
           text.find(", server unreachable: GET http://127.0.0.1:") == offline.size() + 1;
  };
  EXPECT_TRUE(says_offline(tooltip(says_offline))) << item.tooltip();
  for (int minute = 1; minute <= 3; ++minute) {
    clock.advance(seconds(60));
    EXPECT_TRUE(says_offline(item.tooltip())) << "minute " << minute << ": " << item.tooltip();
  }
  EXPECT_EQ(log.count("Server reachable again"), 0);

  server.start();  // it kept nothing: the watchers' data comes again
  create_buckets();
  record(at("2026-03-02T06:50:00Z"), clock.now(), true);
  clock.advance(seconds(70));
  const std::string back = tooltip([&](const std::string& text) {
    return text.find("offline") == std::string::npos && text != before;
  });
  EXPECT_EQ(back.rfind("All 2h ", 0), 0u) << back;
  EXPECT_EQ(back.find("offline"), std::string::npos) << back;
  EXPECT_EQ(log.count("[INFO ]: Server reachable again"), 1);
  EXPECT_EQ(log.count("[WARNING]: Server unreachable: "), 1);
  stop();
}

TEST_F(SimulatedService, AtMostTenOfOurNotificationsStayOpen) {
  for (int k = 1; k <= 12; ++k) service.notify("Title", "message " + std::to_string(k));
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 12u);
  // The eleventh closes the first, the twelfth the second.
  EXPECT_EQ(daemon.closed(), (std::vector<std::uint32_t>{received[0].id, received[1].id}));
}

TEST_F(SimulatedService, AJumpOverSeveralThresholdsShowsOnlyTheLargest) {
  record(at("2026-03-02T08:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();  // 10 min of work: no threshold passed yet, the first pass is silent
  // A watcher that was away delivers the morning at once: 4 h 40 min in all.
  record(at("2026-03-02T04:10:00Z"), at("2026-03-02T08:40:00Z"), true);
  // Each alert reads again when its next threshold could be due: Work's (15 min) at 09:05,
  // All's (1 h) at 09:50.
  clock.advance_to(at("2026-03-02T09:55:00Z"));
  stop();
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "Goal reached! | \xF0\x9F\x92\xBC Work: 4h  (4h 40m)",
                         "Time spent | All: 4h  (4h 40m)"}));
}

TEST_F(SimulatedService, YesterdaysCheckinReportsYesterday) {
  record(at("2026-03-01T10:00:00Z"), at("2026-03-01T11:30:00Z"), true);
  record(at("2026-03-02T03:00:00Z"), at("2026-03-02T03:20:00Z"), true);  // still the 1st's day
  record(at("2026-03-02T05:00:00Z"), at("2026-03-02T05:10:00Z"), true);  // today
  EXPECT_EQ(send_checkin_yesterday(service), "- Work: 1h 50m\n- All: 1h 50m");
  EXPECT_EQ(shown(), (std::vector<std::string>{"Time yesterday | - Work: 1h 50m\n- All: 1h 50m"}));
}

TEST_F(SimulatedService, ANulInATextDoesNotCutTheNotificationShort) {
  using namespace std::string_literals;
  service.notify("Media\0x"s, "- All: 1h\n- Vi\0deo: 1h\n- Work: 5m"s);
  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Media\xEF\xBF\xBDx");
  EXPECT_EQ(received[0].body, "- All: 1h\n- Vi\xEF\xBF\xBD" "deo: 1h\n- Work: 5m");
}

TEST_F(SimulatedService, WhileSnoozedAlertsAndCheckinsWaitAndAnAlertShowsOnceAfter) {
  hl_testsupport::LogCapture log;
  const auto file = snooze_file(true);
  Hold hold({}, file);
  service.set_hold(&hold);
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();
  live_until(at("2026-03-02T10:40:00Z"), true);
  // Snoozed from 10:40 to 11:30: 4 h of work come at 10:50, and the 11:00 check-in.
  write_snooze(file, at("2026-03-02T11:30:00Z"));
  live_until(at("2026-03-02T11:29:50Z"), true);
  EXPECT_EQ(daemon.received().size(), 1u) << "only the 10:00 check-in";
  live_until(at("2026-03-02T11:45:00Z"), true);
  stop();
  std::filesystem::remove(file);
  std::vector<std::string> lines;
  for (const auto& n : daemon.received()) {
    lines.push_back(n.summary + " | " + n.body.substr(0, n.body.find("  (")));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Time today | - Work: 3h 9m\n- All: 3h 9m",
                                             "Time spent | All: 4h",
                                             "Goal reached! | \xF0\x9F\x92\xBC Work: 4h"}));
  EXPECT_EQ(log.count("[INFO ]: Notifications held: Snoozed until "), 1);
  EXPECT_EQ(log.count("[INFO ]: Notifications no longer held"), 1);
  EXPECT_EQ(log.count(", so no check-in"), 1);
}

// A desktop's do-not-disturb that can be switched on and off, telling each change.
class SwitchedHold final : public HoldSource {
 public:
  std::vector<HoldState> holding() override {
    if (!on) return {};
    return {HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), "Do not disturb (test)"}};
  }
  bool tells_changes() const override { return true; }
  std::atomic<bool> on = false;
};

// The same under the desktop's do-not-disturb: the alerts crossed meanwhile come once after
// it, with the figures of that moment; the check-in meanwhile is skipped.
TEST_F(SimulatedService, DuringDoNotDisturbAlertsWaitAndShowOnceAfter) {
  hl_testsupport::LogCapture log;
  Hold hold({}, snooze_file(true));
  const auto dnd = std::make_shared<SwitchedHold>();
  hold.set_sources({dnd});
  service.set_hold(&hold);
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);
  start_threads();
  live_until(at("2026-03-02T10:40:00Z"), true);
  // Held from 10:40 to 11:30: 4 h of work come at 10:50, and the 11:00 check-in.
  dnd->on = true;
  live_until(at("2026-03-02T11:30:00Z"), true);
  EXPECT_EQ(daemon.received().size(), 1u) << "only the 10:00 check-in";
  dnd->on = false;
  clock.wake();
  live_until(at("2026-03-02T11:45:00Z"), true);
  stop();
  std::vector<std::string> lines;
  for (const auto& n : daemon.received()) lines.push_back(n.summary + " | " + n.body);
  // Shown at the hold's end with the day as read then, not as it was at 10:50.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Time today | - Work: 3h 9m\n- All: 3h 9m", "Time spent | All: 4h  (4h 39m)",
                       "Goal reached! | \xF0\x9F\x92\xBC Work: 4h  (4h 39m)"}));
  EXPECT_EQ(log.count("[INFO ]: Notifications held: Do not disturb (test)"), 1);
  EXPECT_EQ(log.count("[INFO ]: Notifications no longer held"), 1);
  EXPECT_EQ(log.count("Do not disturb (test), so no check-in"), 1);
}

// Alerts changed under the running loop: one kept as it was (its label aside) keeps what it
// reached and shows its new label; a new one's first read is silent, as at the start.
TEST_F(SimulatedService, ChangedAlertsKeepWhatTheUnchangedOnesReached) {
  record(at("2026-03-02T06:50:00Z"), at("2026-03-02T09:00:00Z"), true);  // 2 h 10 min of work
  const std::vector<Duration> work_minutes = {hours(1), hours(4)};
  const NotifySettings before{{CategoryAlert("Work", work_minutes, "Work", true)}, {}, {}, true};
  const NotifySettings after{{CategoryAlert("Work", work_minutes, "Deep", true),
                              CategoryAlert("All", {hours(1), hours(3)})},
                             {},
                             {},
                             true};
  AlertLoop* alerts = nullptr;
  SettingsReload* reload = nullptr;
  threads.emplace_back([&] {
    Loops loops(clock);
    auto alert_loop = std::make_unique<AlertLoop>(service, before.alerts);
    alerts = alert_loop.get();
    auto reading = std::make_unique<SettingsReload>(
        clock, before,
        [&](const NotifySettings& fresh, const SettingsChanges&) {
          alerts->set_alerts(fresh.alerts);
        },
        [&] { return after; });
    reload = reading.get();
    loops.add(std::move(alert_loop));
    loops.add(std::move(reading));
    loops.run();
  });
  clock.wait_until_idle();
  live_until(at("2026-03-02T09:30:00Z"), true);
  reload->changed();
  live_until(at("2026-03-02T11:00:00Z"), true);
  stop();
  // All reaches 3 h at 09:50, work 4 h at 10:50; the 1 h each had passed are not shown.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Time spent | All: 3h",
                                               "Goal reached! | Deep: 4h"}));
}

// A new install: the server runs, but no watcher has made a bucket yet and the user has no
// category rules of their own.
class NewSetup : public SimulatedService {
 protected:
  void SetUp() override { hl_testsupport::point_client_config_at(server.port()); }
  // `start` under its owner, as it runs the loops.
  void start() {
    client.set_status_log_level(spdlog::level::debug);  // as `start` has it
    threads.emplace_back([this] {
      Loops loops(clock);
      loops.add(std::make_unique<FirstCheckinLoop>(service, [&] {
        loops.add(std::make_unique<AlertLoop>(service, load_alerts()));
        loops.add(std::make_unique<CheckinLoop>(service));
        loops.add(std::make_unique<NewDayLoop>(service));
      }));
      loops.run();
    });
    clock.wait_until_idle();
  }
  void wait_until(Instant until) {
    while (clock.now() < until) clock.advance_to(std::min(until, clock.now() + seconds(10)));
  }
};

// What lasts (no window data yet, the built-in rules for want of the user's, met at every
// look) is said when it begins and when it ends, and at DEBUG in between.
TEST_F(NewSetup, WhatLastsIsSaidWhenItBeginsAndWhenItEnds) {
  hl_testsupport::LogCapture log;
  start();
  wait_until(at("2026-03-02T09:30:00Z"));
  const std::string no_rules = "Failed to get classes from server, using default classes as fallback";
  const std::string no_data =
      "No window data yet: the server has no bucket hl-watcher-window_desk; waiting for it";
  EXPECT_EQ(log.messages_after("[WARNING]: "), (std::vector<std::string>{no_rules, no_data}));
  EXPECT_GE(log.count("[DEBUG]: " + no_data), 20) << "looked at all along";

  // The watchers start at 09:30: the check-in shows, and the service goes on for two hours,
  // its refreshes still on the built-in rules.
  client.create_bucket(kWindow, "currentwindow");
  client.create_bucket(kAfk, "afkstatus");
  live_until(at("2026-03-02T11:30:00Z"), true);
  const auto received = daemon.received();
  const auto checkins = std::count_if(received.begin(), received.end(),
                                      [](const auto& n) { return n.summary == "Time today"; });
  // The first shows too when the service's next try (after a pause that may be a minute) comes
  // once a minute is recorded.
  EXPECT_TRUE(checkins == 2 || checkins == 3)
      << "at 10:00 and 11:00, and perhaps the first: " << ::testing::PrintToString(shown());
  EXPECT_GE(log.count("[DEBUG]: " + no_rules), 30) << "looked at all along";
  // The user's own rules, read at the next refresh.
  client.set_setting("classes", Json::array({Json{{"name", {"Deep Work"}},
                                                  {"rule", {{"type", "regex"}, {"regex", "vim"}}}}}));
  live_until(at("2026-03-02T11:32:00Z"), true);
  stop();
  EXPECT_EQ(log.messages_after("[WARNING]: "),
            (std::vector<std::string>{no_rules, no_data, "The server has window data now",
                                      "Got classes from server, no longer using the default "
                                      "classes"}));
  EXPECT_EQ(log.count("[ERROR]"), 0);
}

TEST(NotifySettings, TheAlertTableAndTheUsersOwn) {
  const std::filesystem::path file =
      std::filesystem::path(hl_core::get_config_dir("hl-notify")) / "hl-notify.toml";
  std::filesystem::remove(file);
  auto alerts = load_alerts();  // the built-in table, and the commented template written
  ASSERT_EQ(alerts.size(), 4u);
  EXPECT_EQ(alerts[3].label, "\xF0\x9F\x92\xBC Work");
  EXPECT_EQ(alerts[3].thresholds,
            (std::vector<Duration>{minutes(15), minutes(30), hours(1), hours(2), hours(4)}));
  EXPECT_TRUE(alerts[3].positive);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(load_alerts().size(), 4u);  // the template changes nothing

  std::ofstream(file) << "[notify]\nalerts = [\n  { category = \"Media\", minutes = [30, 90.5] },\n]\n";
  alerts = load_alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].label, "Media");
  EXPECT_FALSE(alerts[0].positive);
  EXPECT_EQ(alerts[0].thresholds, (std::vector<Duration>{minutes(30), seconds(5430)}));

  const std::pair<const char*, const char*> bad_files[] = {
      {"[notify]\nalerts = [ { minutes = [30] } ]\n", "needs a \"category\" text"},
      {"[notify]\nalerts = [ { category = \"Work\", minutes = [] } ]\n",
       "needs a non-empty \"minutes\" array"},
      {"[notify]\nalerts = [ { category = \"Work\", minutes = [-5] } ]\n",
       "\"minutes\" must hold positive numbers of minutes"},
      {"[notify]\nalerts = [ { category = \"Work\", minutes = [5], goal = \"yes\" } ]\n",
       "\"goal\" must be true or false"},
      {"[notify]\nalerts = [ { category = \"Work\", minutes = [5], label = 5 } ]\n",
       "\"label\" must be a text"},
  };
  for (const auto& [bad, message] : bad_files) {
    std::ofstream(file) << bad;
    try {
      load_alerts();
      ADD_FAILURE() << "accepted " << bad;
    } catch (const hl_core::ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), file.string() + ": alert 1: " + message);
    }
  }
  std::filesystem::remove(file);
}

TEST_F(SimulatedService, ACheckinAtTwoInTheMorningReportsTheDayThatBeganAtFour) {
  record(at("2026-03-02T20:00:00Z"), at("2026-03-02T21:00:00Z"), true);
  hl_core::VirtualClock night(at("2026-03-03T02:00:00Z"), 0);
  Service at_night(client, night);
  EXPECT_EQ(send_checkin(at_night), "- Work: 1h\n- All: 1h");
  EXPECT_EQ(send_checkin_yesterday(at_night), "");
}

}  // namespace
}  // namespace hl_notify
