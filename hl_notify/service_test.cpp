// The shared layer: duration text, the argument-key cache, the query text, and the two reads
// against a real stand-in server.
#include "hl_notify/service.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hl_client/queries.hpp"
#include "hl_core/utf8.hpp"
#include "hl_notify/status.hpp"
#include "testsupport/canned_server.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/times.hpp"

namespace hl_notify {
namespace {

using hl_core::DateTime;
using hl_core::Event;
using hl_core::Json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

using hl_testsupport::at;

TEST(ToHms, DropsZeroUnitsAndShowsSecondsOnlyUnderAMinute) {
  const struct {
    Duration span;
    const char* text;
  } rows[] = {
      {Duration::zero(), "0s"},
      {std::chrono::milliseconds(59900), "59s"},
      {seconds(60), "1m"},
      {seconds(61), "1m"},
      {hours(1), "1h"},
      {hours(1) + minutes(1) + seconds(1), "1h 1m"},
      {hours(24), "1d"},
      {hours(25) + minutes(1) + seconds(1), "1d 1h 1m"},
      {hours(24) + minutes(5), "1d 5m"},
      {hours(3) + minutes(12) + seconds(59), "3h 12m"},
  };
  for (const auto& row : rows) EXPECT_EQ(to_hms(row.span), row.text) << row.text;
}

TEST(TimeMapSums, TotalsSaturateInsteadOfWrapping) {
  TimeMap times;
  const Duration huge = std::chrono::seconds(9'000'000'000'000);  // two of these overflow
  times.add("Work", huge);
  times.add("Work", huge);
  times.add("Debt", -huge);
  times.add("Debt", -huge);
  times.add("Media", minutes(5));
  times.add("Media", minutes(7));
  EXPECT_EQ(times.find("Work"), Duration::max());
  EXPECT_EQ(times.find("Debt"), Duration::min());
  EXPECT_EQ(times.find("Media"), minutes(12));
}

TEST(ServerHostName, WithoutOneTheBucketsOfUnknownAreRead) {
  // Every request gets an empty object: info without "hostname", and no event list.
  hl_testsupport::CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  hl_client::HourloomClient client("hl-notify-unknown", true, "127.0.0.1",
                                   std::to_string(server.port()));
  hl_core::RealClock clock;
  Service service(client, clock);
  EXPECT_THROW(service.get_active_status(), hl_client::RequestError);
  EXPECT_EQ(server.request_lines(),
            (std::vector<std::string>{
                "GET /api/0/info HTTP/1.1",
                "GET /api/0/buckets/hl-watcher-afk_unknown/events?limit=1 HTTP/1.1"}));
}

std::string ok_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An answer to the day's query that cannot be read, whatever is wrong with it, is the server
// failing: waited out, and said in text whose bytes are escaped.
TEST(ServerAnswers, ADayThatCannotBeReadIsAnOutageInReadableText) {
  const struct {
    const char* name;
    std::string answer;
    std::string fault;
  } rows[] = {
      {"not UTF-8",
       R"([{"duration": 60.0, "cat_events": [{"data": {"$category": ["Caf)"
       "\xE9"
       R"("]}, "duration": 60.0}]}])",
       "(POST "},
      {"not JSON", "<html>", "(POST "},
      {"no sums", R"([{"events": []}])", "(the day's query at http://127.0.0.1:"},
      {"a duration past any clock", R"([{"duration": 1e300, "cat_events": []}])",
       "(the day's query at http://127.0.0.1:"},
  };
  for (const auto& row : rows) {
    hl_testsupport::CannedServer server(ok_reply(R"({"hostname": "desk"})"));
    server.answer("/api/0/query", ok_reply(row.answer));
    hl_client::HourloomClient client("hl-notify-unreadable", false, "127.0.0.1",
                                     std::to_string(server.port()));
    hl_core::RealClock clock;
    Service service(client, clock);
    try {
      service.get_time();
      ADD_FAILURE() << row.name << ": read";
    } catch (const hl_client::UnreadableReplyError& error) {
      EXPECT_TRUE(passes_by_itself(error)) << row.name;
      const std::string text = unreadable_day_text(error);
      EXPECT_EQ(text.rfind("The server's answer cannot be read " + row.fault, 0), 0u)
          << row.name << ": " << text;
      EXPECT_TRUE(hl_core::valid_utf8(text)) << row.name;
    }
  }
}

TEST(CacheTtl, KeysFollowHowTheCallWasWritten) {
  hl_core::VirtualClock clock(at("2026-03-02T09:00:00Z"), 0);
  auto cache = cache_ttl<int>("get_time", seconds(60), clock);
  int fetches = 0;
  const auto call = [&](const TimeArgs& args) {
    return cache.call(args.key(), [&] { return ++fetches; });
  };
  const Instant day = at("2026-03-02T00:00:00Z");
  const struct {
    const char* name;
    TimeArgs args;
  } rows[] = {
      {"no arguments", TimeArgs()},
      {"absent date by name", TimeArgs().date_by_name(std::nullopt)},
      {"date by name", TimeArgs().date_by_name(day)},
      {"date positionally", TimeArgs().date(day)},
      {"a microsecond later", TimeArgs().date_by_name(day + std::chrono::microseconds(1))},
      {"top level by name too", TimeArgs().date_by_name(day).top_level_only_by_name(true)},
      {"names in the other order", TimeArgs().top_level_only_by_name(true).date_by_name(day)},
  };
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    EXPECT_EQ(call(rows[k].args), int(k) + 1) << rows[k].name << ": a key of its own";
    EXPECT_EQ(call(rows[k].args), int(k) + 1) << rows[k].name << ": then cached";
  }
}

TEST(CacheTtl, ExactlyTheTimeToLiveIsStillCachedAndAFailureIsNeverHiddenByAnOldValue) {
  hl_core::VirtualClock clock(at("2026-03-02T09:00:00Z"), 0);
  hl_testsupport::LogCapture log;
  auto cache = cache_ttl<int>("get_active_status", seconds(60), clock);
  int fetches = 0;
  bool fail = false;
  const auto call = [&] {
    return cache.call(ArgKey(), [&] {
      ++fetches;
      if (fail) throw std::runtime_error("server away");
      return fetches;
    });
  };
  EXPECT_EQ(call(), 1);  // a key never seen counts as updated in 1970
  EXPECT_EQ(log.count("[DEBUG]: Cache expired for get_active_status, updating"), 1);
  clock.advance(seconds(60));
  EXPECT_EQ(call(), 1);
  clock.advance(std::chrono::microseconds(1));
  EXPECT_EQ(call(), 2);

  // A failed refresh with an earlier value: the same error, not the old value, until the time
  // to live has run out, without asking again.
  fail = true;
  clock.advance(seconds(61));
  const auto message = [&] {
    try {
      call();
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("a value");
  };
  EXPECT_EQ(message(), "server away");
  EXPECT_EQ(message(), "server away");
  clock.advance(seconds(60));
  EXPECT_EQ(message(), "server away");
  EXPECT_EQ(fetches, 3);
  clock.advance(seconds(1));
  fail = false;
  EXPECT_EQ(call(), 4);

  // A fresh read fetches whatever the age, and its outcome, a failure too, is then everyone's.
  const auto refresh = [&] {
    return cache.refresh(ArgKey(), [&] {
      ++fetches;
      if (fail) throw std::runtime_error("gone again");
      return fetches;
    });
  };
  EXPECT_EQ(refresh(), 5);
  EXPECT_EQ(call(), 5);
  fail = true;
  EXPECT_THROW(refresh(), std::runtime_error);
  EXPECT_EQ(message(), "gone again");
  fail = false;
  EXPECT_EQ(refresh(), 7);
  EXPECT_EQ(call(), 7);
  EXPECT_EQ(fetches, 7);

  // Without an earlier value: the error for the rest of the time to live.
  auto empty = cache_ttl<int>("get_time", seconds(60), clock);
  EXPECT_THROW(empty.call(ArgKey(), []() -> int { throw std::runtime_error("down"); }),
               std::runtime_error);
  int asked = 0;
  EXPECT_THROW(empty.call(ArgKey(), [&] { return ++asked; }), std::runtime_error);
  EXPECT_EQ(asked, 0);
  clock.advance(seconds(61));
  EXPECT_EQ(empty.call(ArgKey(), [&] { return ++asked; }), 1);
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { hl_testsupport::point_client_config_at(server.port()); }
  void insert(const std::string& bucket, const std::vector<Event>& events) {
    client.create_bucket(bucket, "t");
    client.insert_events(bucket, events);
  }
  static Event span(const char* start, double seconds_long, Json data) {
    return Event(nullptr, start, seconds_long, std::move(data));
  }

  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_client::HourloomClient client{"hl-notify-test", true, "127.0.0.1",
                                   std::to_string(server.port())};
  hl_core::VirtualClock clock{at("2026-03-02T12:00:00Z"), 0};
  Service service{client, clock};
};

// The built-in category rules as the query sends them, written out.
const std::string kDefaultRulesText =
    R"([[["Work"], {"type": "regex", "regex": "Google Docs|libreoffice|ReText"}], [)"
    R"(["Work", "Programming"], {"type": "regex", "regex": "GitHub|Stack Overflow|BitBucket|Gitlab|vim|Spyder|kate|Ghidra|Scite"}], [)"
    R"(["Work", "Programming", "Hourloom"], {"type": "regex", "regex": "Hourloom|hl-", "ignore_case": true}], [)"
    R"(["Work", "Image"], {"type": "regex", "regex": "Gimp|Inkscape"}], [)"
    R"(["Work", "Video"], {"type": "regex", "regex": "Kdenlive"}], [)"
    R"(["Work", "Audio"], {"type": "regex", "regex": "Audacity"}], [)"
    R"(["Work", "3D"], {"type": "regex", "regex": "Blender"}], [)"
    R"(["Media", "Games"], {"type": "regex", "regex": "Minecraft|RimWorld"}], [)"
    R"(["Media", "Video"], {"type": "regex", "regex": "YouTube|Plex|VLC"}], [)"
    R"(["Media", "Social Media"], {"type": "regex", "regex": "reddit|Facebook|Twitter|Instagram|devRant", "ignore_case": true}], [)"
    R"(["Media", "Music"], {"type": "regex", "regex": "Spotify|Deezer", "ignore_case": true}], [)"
    R"(["Comms", "IM"], {"type": "regex", "regex": "Messenger|Telegram|Signal|WhatsApp|Rambox|Slack|Riot|Discord|Nheko"}], [)"
    R"(["Comms", "Email"], {"type": "regex", "regex": "Gmail|Thunderbird|mutt|alpine"}]])";

TEST_F(ServiceTest, TheQueryTextIsExact) {
  const std::string text = Service::time_query("desk");
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> expected = {
      "",
      R"(    events = flood(query_bucket(find_bucket("hl-watcher-window_desk")));)",
      "",
      "",
      R"(            not_afk = flood(query_bucket(find_bucket("hl-watcher-afk_desk")));)",
      R"(            not_afk = filter_keyvals(not_afk, "status", ["not-afk"]);)",
      "            ",
      "",
      "events = filter_period_intersect(events, not_afk);",
      "events = categorize(events, " + kDefaultRulesText + ");",
      "",
      "    duration = sum_durations(events);",
      R"(    cat_events = sort_by_duration(merge_events_by_keys(events, ["$category"]));)",
      R"(    RETURN = {"duration": duration, "cat_events": cat_events};)",
      "    ",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(ServiceTest, TimePerCategoryOfTheOffsetDay) {
  const Json vim{{"app", "vim"}, {"title", "main.cpp - vim"}};
  const Json docs{{"app", "libreoffice"}, {"title", "report"}};
  const Json tube{{"app", "firefox"}, {"title", "YouTube"}};
  // The offset day of 2026-03-02 runs from 04:00 UTC that day to 04:00 UTC on the 3rd.
  insert("hl-watcher-window_desk",
         {span("2026-03-02T03:00:00Z", 3600, vim), span("2026-03-02T05:00:00Z", 1800, vim),
          span("2026-03-02T06:00:00Z", 600, docs), span("2026-03-02T07:00:00Z", 300, tube),
          span("2026-03-03T03:00:00Z", 120, tube)});
  insert("hl-watcher-afk_desk",
         {span("2026-03-02T00:00:00Z", 2 * 86400, Json{{"status", "not-afk"}})});
  const auto names = [](const TimeMap& map) {
    std::vector<std::pair<std::string, Duration>> out = map.entries();
    return out;
  };
  const TimeMap top = service.get_time();
  EXPECT_EQ(names(top), (std::vector<std::pair<std::string, Duration>>{
                            {"Work", minutes(40)}, {"Media", minutes(7)}, {"All", minutes(47)}}));
  const TimeMap full = service.get_time(TimeArgs().top_level_only(false));
  EXPECT_EQ(names(full), (std::vector<std::pair<std::string, Duration>>{
                             {"Work>Programming", minutes(30)},
                             {"Work", minutes(10)},
                             {"Media>Video", minutes(7)},
                             {"All", minutes(47)}}));
  // Between 00:00 and 04:00 UTC the offset day is the previous date's.
  const TimeMap early = service.get_time(TimeArgs().date_by_name(at("2026-03-03T02:00:00Z")));
  EXPECT_EQ(early.find("All"), minutes(47));
  // Yesterday's offset day, at any hour.
  const TimeMap yesterday =
      service.get_time(TimeArgs().date_by_name(at("2026-03-02T23:59:00Z") - date::days(1)));
  EXPECT_EQ(names(yesterday),
            (std::vector<std::pair<std::string, Duration>>{{"Work", hours(1)},
                                                           {"All", hours(1)}}));
}

// A read that fails is never answered with the figures before it, by a look or through the
// cache the alerts read: the look keeps them marked with their age, "Server reachable again"
// waits for a read that worked, and figures of a day that ended are dropped.
TEST_F(ServiceTest, AFailedReadIsNeverHiddenByTheFiguresBeforeIt) {
  hl_testsupport::LogCapture log;
  const auto seed = [&] {
    insert("hl-watcher-window_desk", {span("2026-03-02T11:00:00Z", 600, {{"app", "vim"}})});
    insert("hl-watcher-afk_desk",
           {span("2026-03-02T11:00:00Z", 3600, Json{{"status", "not-afk"}})});
  };
  seed();
  const StatusFacts up = look_at_server(service, {}, false);
  ASSERT_TRUE(up.times);
  EXPECT_FALSE(up.offline);
  EXPECT_EQ(up.times->find("All"), minutes(10));
  EXPECT_EQ(service.get_time().find("All"), minutes(10));

  server.stop();
  clock.advance(seconds(10));  // well within the minute of the figures
  const StatusFacts down = look_at_server(service, up, false);
  ASSERT_TRUE(down.offline);
  EXPECT_EQ(down.offline->rfind("Server unreachable: GET http://127.0.0.1:", 0), 0u)
      << *down.offline;
  EXPECT_EQ(down.times, up.times) << "the last figures, marked as old";
  EXPECT_EQ(status_line(down), "All 10m \u00b7 Work 10m \u00b7 offline");
  EXPECT_EQ(offline_text(down).rfind("As of ", 0), 0u) << offline_text(down);
  EXPECT_NE(offline_text(down).find(", server unreachable: GET http://127.0.0.1:"),
            std::string::npos)
      << offline_text(down);
  // The alerts' read within the same minute gets the failure, not the figures before it.
  EXPECT_THROW(service.get_time(), hl_client::ConnectError);
  clock.advance(seconds(10));
  EXPECT_TRUE(look_at_server(service, down, false).offline);
  EXPECT_EQ(log.count("Server reachable again"), 0);
  EXPECT_EQ(log.count("[WARNING]: Server unreachable: "), 1) << "said once";

  server.start();  // it kept nothing
  seed();
  clock.advance(seconds(10));
  const StatusFacts back = look_at_server(service, down, false);
  EXPECT_FALSE(back.offline);
  EXPECT_EQ(log.count("[INFO ]: Server reachable again"), 1);
  EXPECT_EQ(service.get_time().find("All"), minutes(10));

  server.stop();
  clock.advance_to(at("2026-03-03T04:01:00Z"));
  const StatusFacts next_day = look_at_server(service, back, false);
  EXPECT_FALSE(next_day.times) << "yesterday's figures are not today's";
  EXPECT_EQ(status_line(next_day), "offline");
}

TEST_F(ServiceTest, ActiveStatusFromTheNewestAfkEvent) {
  hl_testsupport::LogCapture log;
  EXPECT_THROW(service.get_active_status(), hl_client::HttpStatusError);  // no bucket
  const auto status_at = [&](const char* now, const char* status, const char* end) {
    client.create_bucket("hl-watcher-afk_desk", "afkstatus");
    client.delete_bucket("hl-watcher-afk_desk", true);
    client.create_bucket("hl-watcher-afk_desk", "afkstatus");
    if (status) {
      const Instant finish = at(end);
      client.insert_event("hl-watcher-afk_desk",
                          Event(nullptr, finish - minutes(10), minutes(10), {{"status", status}}));
    }
    hl_core::VirtualClock row_clock(at(now), 0);
    Service fresh(client, row_clock);
    return fresh.get_active_status();
  };
  EXPECT_EQ(status_at("2026-03-02T12:00:00Z", nullptr, nullptr), std::nullopt);
  EXPECT_EQ(log.count("AFK event is too old"), 0);
  EXPECT_EQ(status_at("2026-03-02T12:00:00Z", "not-afk", "2026-03-02T11:55:00Z"), true);
  EXPECT_EQ(status_at("2026-03-02T12:00:00Z", "afk", "2026-03-02T11:59:00Z"), false);
  EXPECT_EQ(status_at("2026-03-02T12:00:00.001Z", "not-afk", "2026-03-02T11:55:00Z"),
            std::nullopt);
  EXPECT_EQ(log.count("[WARNING]: AFK event is too old, can't use to reliably determine AFK "
                      "state"),
            1);
}

}  // namespace
}  // namespace hl_notify
