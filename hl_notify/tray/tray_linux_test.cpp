// The tray of a running `hl-notify start` as hosts on a private bus see it: one that keeps the
// menu between openings (its layout by revision), and the hold of quiet hours in the menu, with
// the stand-in server and a real notification service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hl_client/client.hpp"
#include "hl_core/config.hpp"
#include "hl_core/event.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/local_time.hpp"
#include "hl_notify/service.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/process.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/tray_watcher.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_core::Event;
using hl_core::Json;
using hl_testsupport::Process;
using hl_testsupport::TrayLayout;
using std::chrono::hours;
using std::chrono::minutes;

const char* const kWindow = "hl-watcher-window_desk";
const char* const kAfk = "hl-watcher-afk_desk";

// Present and in `app`'s window `title` for `span` from `at` on.
void record(hl_client::HourloomClient& client, Instant at, Duration span, const std::string& app,
            const std::string& title) {
  client.insert_event(kAfk, Event(nullptr, at, span, {{"status", "not-afk"}}));
  client.insert_event(kWindow, Event(nullptr, at, span, {{"app", app}, {"title", title}}));
}

// The day so far: 3 h of work and 1 h of media from the day's start.
void seed_day(hl_client::HourloomClient& client) {
  client.create_bucket(kWindow, "currentwindow");
  client.create_bucket(kAfk, "afkstatus");
  const Instant start = offset_day_start(offset_day(hl_core::now()));
  record(client, start, hours(3), "vim", "main.cpp");
  record(client, start + hours(3), hours(1), "firefox", "YouTube");
}

std::vector<std::string> labels(const std::vector<hl_testsupport::TrayMenuItem>& items) {
  std::vector<std::string> shown;
  for (const auto& item : items) shown.push_back(item.label);
  return shown;
}

// What `hl-notify snooze WORDS --testing` prints.
std::string snooze(std::vector<std::string> words) {
  words.push_back("--testing");
  words.insert(words.begin(), "snooze");
  Process command(HL_NOTIFY_PATH, words);
  const auto line = command.read_line(std::chrono::seconds(20));
  EXPECT_EQ(command.wait().exit_status, 0);
  return line.value_or("");
}

class TrayHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::point_client_config_at(server.port());
    write_snooze_state(snooze_file(true), {});
  }
  void TearDown() override {
    write_snooze_state(snooze_file(true), {});
    std::filesystem::remove(hl_core::config_file("hl-notify"));
  }

  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_client::HourloomClient client{"seeder", true, "127.0.0.1", std::to_string(server.port())};
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  hl_testsupport::NotificationDaemon daemon{bus};
};

// A host that draws the menu from what it keeps (XFCE's) learns of a snooze set from a
// terminal through the menu's own signals, without opening it: a new layout revision for
// another set of entries, which it then reads, never an entry hidden in place. The tooltip
// (its title, which LXQt shows alone) and the icon follow too.
TEST_F(TrayHosts, AHostThatKeepsTheMenuFollowsASnoozeFromTheCommandLine) {
  seed_day(client);
  hl_testsupport::TrayWatcher tray(bus);
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  ASSERT_TRUE(tray.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, tray.registered()[0]);
  hl_testsupport::CachingMenuHost host(bus, tray.registered()[0]);
  const std::string day = "All 4h · Work 3h · Media 1h";
  ASSERT_TRUE(hl_testsupport::eventually([&] { return item.tooltip() == day; }));
  EXPECT_EQ(item.tooltip_parts(), (std::pair<std::string, std::string>{day, ""}));
  const std::string plain_icon = item.icon_bytes();
  const std::vector<std::string> free = {"Time today", "Snooze 1 h", "Snooze until tomorrow",
                                         "Open Hourloom", "Quit"};
  EXPECT_EQ(labels(host.kept().items), free);

  const auto as_fetched = [&](const TrayLayout& kept) {
    const TrayLayout now = item.layout();
    return kept.revision == now.revision && kept.items == now.items;
  };
  unsigned revision = host.kept().revision;
  // Another set of entries is a new layout; another snooze's end only a new label.
  const struct {
    std::vector<std::string> words;
    bool held;
    bool new_layout;
  } steps[] = {{{"20m"}, true, true},
               {{"off"}, false, true},
               {{"until", "23:59"}, true, true},
               {{"30m"}, true, false},
               {{"off"}, false, true}};
  for (const auto& step : steps) {
    const std::string said = snooze(step.words);
    const std::string what = "after snooze " + step.words[0] + ": " + said;
    const std::vector<std::string> wanted =
        step.held ? std::vector<std::string>{"Time today", said, "Resume notifications",
                                             "Open Hourloom", "Quit"}
                  : free;
    EXPECT_EQ(said.rfind(step.held ? "Snoozed until " : "Not snoozed", 0), 0u) << what;
    EXPECT_TRUE(host.wait_until([&](const TrayLayout& kept) {
      return labels(kept.items) == wanted && as_fetched(kept);
    })) << what;
    const TrayLayout kept = host.kept();
    EXPECT_EQ(labels(kept.items), wanted) << what;
    if (step.new_layout) {
      EXPECT_GT(kept.revision, revision) << what;
    } else {
      EXPECT_EQ(kept.revision, revision) << what;
    }
    EXPECT_TRUE(as_fetched(kept)) << what << ": kept revision " << kept.revision;
    revision = kept.revision;
    for (const auto& entry : kept.items) {
      EXPECT_TRUE(entry.visible) << what << ": " << entry.label;
      EXPECT_EQ(entry.enabled, entry.label != said) << what << ": " << entry.label;
    }
    const std::string tooltip = step.held ? said + "\n" + day : day;
    EXPECT_TRUE(hl_testsupport::eventually([&] { return item.tooltip() == tooltip; }))
        << what << ": " << item.tooltip();
    EXPECT_EQ(item.icon_bytes() == plain_icon, !step.held) << what;
  }
  EXPECT_TRUE(service.running());
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.stderr_text.find("[ERROR]"), std::string::npos) << stopped.stderr_text;
}

// In quiet hours the menu says so and offers what it can do: lift them until they end, which
// the running service honours (an alert held back shows) and `snooze` reports; a snooze within
// them is said to be within them.
TEST_F(TrayHosts, QuietHoursInTheMenuAndLiftingThem) {
  const Instant now = hl_core::now();
  const int minute = local_minute_of_day(now);
  const auto clock = [](int of_day) {
    return fmt::format("{:02}:{:02}", of_day % 1440 / 60, of_day % 60);
  };
  const int end = (minute + 120) % 1440;
  std::ofstream(hl_core::config_file("hl-notify"))
      << "[notify]\nquiet = [\"" << clock(minute + 1440 - 60) << "-" << clock(end) << "\"]\n"
      << "alerts = [{ category = \"Work\", label = \"Work\", minutes = [181], goal = true }]\n";
  const std::string until = local_clock_text(next_local_time(now, end), now);
  seed_day(client);
  hl_testsupport::TrayWatcher tray(bus);
  Process service(HL_NOTIFY_PATH, {"--testing", "-v", "start"});
  ASSERT_TRUE(tray.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, tray.registered()[0]);
  const std::vector<hl_testsupport::TrayMenuItem> quiet = item.menu();
  EXPECT_EQ(labels(quiet), (std::vector<std::string>{"Time today", "Quiet hours until " + until,
                                                     "Notify during quiet hours until " + until,
                                                     "Open Hourloom", "Quit"}));
  ASSERT_EQ(quiet.size(), 5u);
  EXPECT_FALSE(quiet[1].enabled) << "says what holds, and does nothing";
  EXPECT_TRUE(quiet[2].enabled);
  const std::string within = snooze({"10m"});
  EXPECT_EQ(within.rfind("Snoozed until ", 0), 0u) << within;
  EXPECT_NE(within.find(", within quiet hours until " + until), std::string::npos) << within;
  EXPECT_EQ(snooze({}), within);
  const std::string quiet_icon = item.icon_bytes();
  EXPECT_EQ(labels(item.menu()), labels(quiet)) << "the quiet hours lead";

  // The alert's first look passes what the day held at the start in silence; ten minutes of
  // work recorded after it pass its 181 minutes, which it reads (once the cached figures are a
  // minute old) and holds back while the quiet hours hold.
  ASSERT_TRUE(service.wait_for_error_text("New status: Work: 3h"));
  record(client, offset_day_start(offset_day(now)) + hours(4), minutes(10), "vim", "main.cpp");
  ASSERT_TRUE(
      service.wait_for_error_text("New status: Work: 3h 10m", 1, std::chrono::seconds(100)));
  EXPECT_TRUE(daemon.received().empty()) << daemon.received()[0].summary;
  item.choose("Notify during quiet hours until " + until);
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Notifying during quiet hours until " + until +
                                          ", from the tray menu"));
  const auto lifted = [&] { return read_snooze_state(snooze_file(true)).quiet_lifted_until; };
  ASSERT_TRUE(hl_testsupport::eventually([&] { return lifted().has_value(); }));
  EXPECT_EQ(read_snooze(snooze_file(true)), std::nullopt) << "the snooze within them is over";
  EXPECT_EQ(snooze({}), "Not snoozed; notifying during quiet hours until " + until);
  EXPECT_EQ(
      labels(item.menu()),
      (std::vector<std::string>{"Time today", "Notifying during quiet hours until " + until,
                                "Snooze 1 h", "Snooze until tomorrow", "Open Hourloom", "Quit"}));
  EXPECT_TRUE(hl_testsupport::eventually([&] { return item.icon_bytes() != quiet_icon; }))
      << "the mark goes with the hold";
  ASSERT_TRUE(daemon.wait_for(1)) << "the alert held back shows";
  EXPECT_EQ(daemon.received()[0].summary, "Goal reached!");
  EXPECT_EQ(daemon.received()[0].body, "Work: 3h 1m  (3h 10m)");
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  EXPECT_EQ(stopped.stderr_text.find("[ERROR]"), std::string::npos) << stopped.stderr_text;
}

}  // namespace
}  // namespace hl_notify
