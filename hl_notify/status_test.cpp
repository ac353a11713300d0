// The status line, its template and the bar's JSON for days of many shapes; the follow loop
// against the stand-in server on the virtual clock.
#include "hl_notify/status.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "testsupport/scoped_env.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/times.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_core::Event;
using hl_core::Json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

StatusFacts no_window_data(StatusFacts facts) {
  facts.no_window_data = true;
  return facts;
}

// Figures read at `read`, shown by a look at `looked` (instants in UTC).
StatusFacts read_then_looked(StatusFacts facts, const char* read, const char* looked) {
  facts.times->fetched_at = hl_testsupport::at(read);
  facts.looked_at = hl_testsupport::at(looked);
  return facts;
}

// Takes a list of pairs, not a map, because order counts: entries of equal time come out in the
// order in which they are added here.
TimeMap day_of(const std::vector<std::pair<std::string, Duration>>& entries) {
  TimeMap times;
  for (const auto& [name, span] : entries) times.add(name, span);
  return times;
}

TEST(StatusLine, BarTimeIsWholeMinutes) {
  // Leftover seconds are dropped, not rounded, so 5h 49m 59s reads 5h 49m. Units that are zero are
  // left out, as in 2h, and a negative span reads 0m.
  const struct {
    Duration span;
    const char* text;
  } rows[] = {
      {Duration::zero(), "0m"}, {seconds(59), "0m"},
      {seconds(60), "1m"},      {hours(5) + minutes(49) + seconds(59), "5h 49m"},
      {hours(2), "2h"},         {hours(26) + minutes(3), "1d 2h 3m"},
      {-minutes(5), "0m"},
  };
  for (const auto& row : rows) EXPECT_EQ(bar_time(row.span), row.text) << row.text;
}

TEST(StatusLine, LineAndJsonForDaysOfManyShapes) {
  // The local time of an old read, in the tooltip, is UTC's here.
  hl_testsupport::LocalZone utc("UTC0");
  const std::vector<CategoryAlert> alerts = {
      CategoryAlert("All", {hours(8)}),
      CategoryAlert("Media", {minutes(30), hours(1)}),
      CategoryAlert("Work", {hours(1), hours(2)}, std::nullopt, true),
  };
  const struct {
    const char* name;
    StatusFacts facts;
    const char* line;
    const char* css_class;
    int percentage;
    const char* tooltip;
  } rows[] = {
      {"empty day",
       {day_of({{"All", {}}}), true, {}},
       "All 0m",
       "active",
       0,
       "No time spent today"},
      {"one category",
       {day_of({{"Work", minutes(50)}, {"All", minutes(50)}}), true, {}},
       "All 50m \u00b7 Work 50m",
       "active",
       83,
       "- Work: 50m\n- All: 50m"},
      // At most three, largest first; ties keep the server's order; 2 % of the day or less
      // is left out.
      {"ties and a crumb",
       {day_of({{"Work", minutes(50)},
                {"Media", minutes(20)},
                {"Comms", minutes(50)},
                {"Uncategorized", minutes(2)},
                {"All", hours(2) + minutes(2)}}),
        false,
        {}},
       "All 2h 2m \u00b7 Work 50m \u00b7 Comms 50m",
       "afk",
       66,
       "- All: 2h 2m\n- Work: 50m\n- Comms: 50m\n- Media: 20m"},
      {"a passed limit",
       {day_of({{"Media", minutes(40)}, {"All", minutes(40)}}), true, {}},
       "All 40m \u00b7 Media 40m",
       "limit",
       66,
       "- Media: 40m\n- All: 40m"},
      // Every threshold of the goal reached; the limit's first one is nearest.
      {"a reached goal",
       {day_of({{"Work", hours(2) + minutes(10)},
                {"Media", minutes(6)},
                {"All", hours(2) + minutes(16)}}),
        std::nullopt,
        {}},
       "All 2h 16m \u00b7 Work 2h 10m \u00b7 Media 6m",
       "goal",
       20,
       "- All: 2h 16m\n- Work: 2h 10m\n- Media: 6m"},
      {"limit before goal",
       {day_of({{"Work", hours(3)}, {"Media", hours(2)}, {"All", hours(5)}}), true, {}},
       "All 5h \u00b7 Work 3h \u00b7 Media 2h",
       "limit",
       62,
       "- All: 5h\n- Work: 3h\n- Media: 2h"},
      {"status unknown",
       {day_of({{"All", {}}}), std::nullopt, {}},
       "All 0m",
       "unknown",
       0,
       "No time spent today"},
      // Figures of an earlier read say how old they are, and why.
      {"offline with the last figures",
       read_then_looked({day_of({{"Work", minutes(50)}, {"All", minutes(50)}}), true,
                         "Server unreachable: connection refused"},
                        "2026-03-02T14:05:40Z", "2026-03-02T14:09:00Z"),
       "All 50m \u00b7 Work 50m \u00b7 offline",
       "offline",
       83,
       "As of 14:05, server unreachable: connection refused\n- Work: 50m\n- All: 50m"},
      {"an unreadable answer, the figures read before midnight",
       read_then_looked({day_of({{"Work", minutes(50)}, {"All", minutes(50)}}), true,
                         "The server's answer cannot be read (GET http://h/api/0/info): "
                         "invalid string: ill-formed UTF-8 byte; last read: '\"caf\\xE9'"},
                        "2026-03-02T23:50:00Z", "2026-03-03T00:10:00Z"),
       "All 50m \u00b7 Work 50m \u00b7 offline",
       "offline",
       83,
       "As of 2026-03-02 23:50, the server's answer cannot be read (GET http://h/api/0/info): "
       "invalid string: ill-formed UTF-8 byte; last read: '\"caf\\xE9'\n- Work: 50m\n- All: "
       "50m"},
      {"offline from the start",
       {std::nullopt, std::nullopt, "Server unreachable: connection refused"},
       "offline",
       "offline",
       0,
       "Server unreachable: connection refused"},
      {"a server without this host's window data",
       no_window_data({std::nullopt, std::nullopt, "No window data yet: the server has no bucket b"}),
       "no window data yet",
       "nodata",
       0,
       "No window data yet: the server has no bucket b"},
  };
  for (const auto& row : rows) {
    const std::string line = status_line(row.facts);
    EXPECT_EQ(line, row.line) << row.name;
    const Json object = status_json(row.facts, line, alerts);
    EXPECT_EQ(object.dump(), Json({{"text", row.line},
                                   {"tooltip", row.tooltip},
                                   {"class", row.css_class},
                                   {"percentage", row.percentage}})
                                 .dump())
        << row.name;
  }
  EXPECT_EQ(status_json({day_of({{"All", hours(9)}}), true, {}}, "", {})["percentage"], 0)
      << "no alerts";
  EXPECT_EQ(status_json({day_of({{"All", hours(9)}}), true, {}}, "",
                        {CategoryAlert("All", {hours(8)})})["percentage"],
            100)
      << "every threshold passed";
}

// Each hold has its line first in the tooltip; the one that leads names the class and "hold".
TEST(StatusLine, HoldsInTheJson) {
  const HoldState snoozed{HoldState::Kind::kSnoozed, Instant{}, "Snoozed until 14:30"};
  const HoldState quiet{HoldState::Kind::kQuiet, Instant{}, "Quiet hours until 07:00"};
  const HoldState dnd{HoldState::Kind::kDoNotDisturb, Instant::max(), "Do not disturb (dunst)"};
  const struct {
    const char* name;
    std::optional<HoldState> hold;
    std::vector<HoldState> also;
    bool offline;
    const char* css_class;
    const char* hold_name;  // empty: no "hold"
    const char* tooltip;
  } rows[] = {
      {"free", {}, {}, false, "active", "", "- Work: 50m\n- All: 50m"},
      {"snoozed",
       snoozed,
       {},
       false,
       "snoozed",
       "snoozed",
       "Snoozed until 14:30\n- Work: 50m\n- All: 50m"},
      {"quiet",
       quiet,
       {},
       false,
       "quiet",
       "quiet",
       "Quiet hours until 07:00\n- Work: 50m\n- All: 50m"},
      {"do-not-disturb",
       dnd,
       {},
       false,
       "dnd",
       "dnd",
       "Do not disturb (dunst)\n- Work: 50m\n- All: 50m"},
      {"snoozed during do-not-disturb",
       snoozed,
       {dnd},
       false,
       "snoozed",
       "snoozed",
       "Snoozed until 14:30\nDo not disturb (dunst)\n- Work: 50m\n- All: 50m"},
      {"do-not-disturb, offline", dnd, {}, true, "offline", "dnd", ""},
  };
  for (const auto& row : rows) {
    StatusFacts facts{
        day_of({{"Work", minutes(50)}, {"All", minutes(50)}}), true,
        row.offline ? std::optional<std::string>("Server unreachable: down") : std::nullopt,
        row.hold};
    facts.also_held = row.also;
    if (row.offline) facts.times.reset();
    const Json object = status_json(facts, "line", {});
    EXPECT_EQ(object["class"], row.css_class) << row.name;
    EXPECT_EQ(object.value("hold", ""), row.hold_name) << row.name;
    if (!row.offline) {
      EXPECT_EQ(object["tooltip"], row.tooltip) << row.name;
    }
  }
}

TEST(StatusTemplate, FieldsBracesAndErrors) {
  const std::vector<std::string> categories = {"Work", "Media", "Social Media", "Uncategorized"};
  const StatusFacts facts{
      day_of({{"Work", hours(3)}, {"Media", minutes(46)}, {"All", hours(3) + minutes(46)}}),
      false,
      {}};
  // A category that the rules know but that has no time today renders as 0m, and top leaves All
  // out of the running. Doubled braces are literal, so {{All}} is text and not a field.
  const struct {
    const char* text;
    const char* rendered;
  } rows[] = {
      {"{All}", "3h 46m"},
      {"W {Work} | M {Media} | S {Social Media}", "W 3h | M 46m | S 0m"},
      {"{top} ({status})", "Work 3h (afk)"},
      {"{{All}} {{ {All} }}", "{All} { 3h 46m }"},
      {"no fields at all", "no fields at all"},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(StatusTemplate(row.text, categories).render(facts), row.rendered) << row.text;
  }
  // Facts without any times leave top blank instead of failing.
  EXPECT_EQ(StatusTemplate("{top}|{status}", categories).render({}), "|unknown");
  EXPECT_EQ(StatusTemplate("{status}", categories).render({std::nullopt, true, "gone"}), "offline");
  // Without the rules at hand, any name is taken as a category.
  EXPECT_EQ(StatusTemplate("{Reading}", std::nullopt).render(facts), "0m");

  // The message lists the fixed fields first, then the categories in the order given. Empty braces
  // count as a field whose name is empty, not as a brace error.
  const struct {
    const char* text;
    const char* message;
  } errors[] = {
      {"{Wrok}",
       "--format: unknown field {Wrok}: no such category in the rules (fields: All, top, status, break, "
       "Work, Media, Social Media, Uncategorized)"},
      {"{All", "--format: a \"{\" without its \"}\" (write \"{{\" for one)"},
      {"All}", "--format: a \"}\" without its \"{\" (write \"}}\" for one)"},
      {"{}",
       "--format: unknown field {}: no such category in the rules (fields: All, top, "
       "status, break, Work, Media, Social Media, Uncategorized)"},
  };
  for (const auto& row : errors) {
    try {
      // The constructor itself must throw, so that a bad template is reported before there are any
      // facts to render.
      StatusTemplate(row.text, categories);
      ADD_FAILURE() << row.text << " accepted";
    } catch (const StatusFormatError& error) {
      EXPECT_STREQ(error.what(), row.message);
    }
  }
  EXPECT_EQ(top_level_categories(hl_client::default_classes()),
            (std::vector<std::string>{"Work", "Media", "Comms", "Uncategorized"}));
}

// The follow loop in a thread of its own on a virtual clock, against the stand-in server.
class StatusFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::point_client_config_at(server.port());
    client = std::make_unique<hl_client::HourloomClient>(hl_client::HourloomClient::ReadOnly{},
                                                         "hl-notify-status", true);
    seed();
    follower = std::thread([this] {
      follow_status(*client, clock, status_line, [this](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        return true;
      });
    });
    clock.wait_until_idle();
  }
  void TearDown() override {
    clock.stop();
    follower.join();
  }

  // Half an hour of programming (a deep path) before the clock's noon, the user active.
  void seed() {
    {
      hl_client::HourloomClient seeder("seeder", true, "127.0.0.1", std::to_string(server.port()));
      seeder.create_bucket("hl-watcher-window_desk", "currentwindow");
      seeder.create_bucket("hl-watcher-afk_desk", "afkstatus");
      // Active from 06:00 to 13:00, which covers the window events and the few minutes past noon
      // that the test advances.
      seeder.insert_event("hl-watcher-afk_desk", Event(nullptr, "2026-03-02T06:00:00Z", 7 * 3600.0,
                                                       {{"status", "not-afk"}}));
    }  // one seeder at a time: each holds the seeder's lock
    add_window("2026-03-02T10:00:00Z", 1800, "vim");
  }
  void add_window(const char* start, double seconds_long, const char* app) {
    hl_client::HourloomClient seeder("seeder", true, "127.0.0.1", std::to_string(server.port()));
    // The app's name serves as the title too, so a rule that searches either value finds it.
    seeder.insert_event("hl-watcher-window_desk",
                        Event(nullptr, start, seconds_long, {{"app", app}, {"title", app}}));
  }
  // Returns a copy, so the caller can inspect it after the lock is released while the loop goes on
  // appending.
  std::vector<std::string> printed() {
    std::lock_guard lock(mutex);
    return lines;
  }

  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  std::unique_ptr<hl_client::HourloomClient> client;  // reads the configuration SetUp writes
  hl_core::VirtualClock clock{hl_core::DateTime::parse("2026-03-02T12:00:00Z").to_instant(), 1};
  std::mutex mutex;
  std::vector<std::string> lines;
  std::thread follower;
};

TEST_F(StatusFollow, ANewLineExactlyWhenTheFiguresChangeAndAcrossAnOutage) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(printed(), Lines{"All 30m \u00b7 Work 30m"});
  clock.advance(minutes(5));
  EXPECT_EQ(printed(), Lines{"All 30m \u00b7 Work 30m"}) << "nothing changed";

  add_window("2026-03-02T11:00:00Z", 600, "YouTube");
  EXPECT_EQ(printed().size(), 1u) << "not before the next minute";
  clock.advance(minutes(1));
  EXPECT_EQ(printed().back(), "All 40m \u00b7 Work 30m \u00b7 Media 10m");

  server.stop();
  clock.advance(minutes(1));
  EXPECT_EQ(printed().back(), "All 40m \u00b7 Work 30m \u00b7 Media 10m \u00b7 offline");
  clock.advance(minutes(3));
  EXPECT_EQ(printed().size(), 3u) << "one line for the whole outage";

  server.start();  // empty again: the stand-in server keeps its data in memory
  seed();
  clock.advance(minutes(1));
  EXPECT_EQ(printed(), (Lines{"All 30m \u00b7 Work 30m", "All 40m \u00b7 Work 30m \u00b7 Media 10m",
                              "All 40m \u00b7 Work 30m \u00b7 Media 10m \u00b7 offline",
                              "All 30m \u00b7 Work 30m"}));

  // A wake looks at once, without the minute going by.
  add_window("2026-03-02T11:30:00Z", 900, "Slack");
  clock.wake();
  hl_testsupport::eventually([&] { return printed().size() >= 5; }, std::chrono::seconds(5),
                             std::chrono::milliseconds(10));
  EXPECT_EQ(printed().back(), "All 45m \u00b7 Work 30m \u00b7 Comms 15m");
}

TEST(StatusFollowEnd, AGoneReaderEndsTheLoop) {
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::point_client_config_at(server.port());
  hl_client::HourloomClient client{hl_client::HourloomClient::ReadOnly{}, "hl-notify-status", true};
  hl_core::VirtualClock clock{hl_core::DateTime::parse("2026-03-02T12:00:00Z").to_instant(), 1};
  int calls = 0;
  // Returns without any sleep on the clock: nobody advances it here.
  follow_status(client, clock, status_line, [&](const std::string&) { return ++calls > 1; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace hl_notify
