#include "hl_client/queries.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_client/http.hpp"
#include "hl_core/dirs.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/testserver_process.hpp"

namespace hl_client {
namespace {

using hl_core::Json;
using Strings = std::vector<std::string>;

// Cuts at every LF and keeps empty pieces, so "a\n" gives {"a", ""} and an empty text gives one
// empty string. The tests index into the result, which works only because blank lines are not
// dropped.
Strings lines(const std::string& text) {
  Strings out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    // The last piece has no LF after it; npos as the length takes the rest of the text.
    out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Not empty on purpose: a record with rules is used as it is, so tests built on these need no
// server.
const std::vector<CategoryRule> kRules = {{{"Work"}, Json{{"type", "regex"}, {"regex", "code"}}}};
// The same rules as the query must hold them, with a space after each comma and colon.
const std::string kRulesText = R"([[["Work"], {"type": "regex", "regex": "code"}]])";
// Indentation of the AFK and audible statements. It is part of the text sent, so it is compared
// too.
const std::string k12(12, ' ');

TEST(CanonicalEvents, WorkedExample) {
  DesktopQueryParams params("W", "A", {}, kRules);
  // Ten lines, and later tests rely on the places: the AFK intersection is at index 7, categorize
  // at 8 and the category filter at 9. A part that does not apply leaves an empty line, so the
  // others do not move.
  EXPECT_EQ(lines(canonicalEvents(params)),
            (Strings{"events = flood(query_bucket(find_bucket(\"W\")));", "", "",
                     k12 + "not_afk = flood(query_bucket(find_bucket(\"A\")));",
                     k12 + "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);", k12,
                     "", "events = filter_period_intersect(events, not_afk);",
                     "events = categorize(events, " + kRulesText + ");", ""}));
  // The same query with indentation and blank lines gone: five statements, and no LF at the end.
  EXPECT_EQ(pretty_query(canonicalEvents(params)),
            "events = flood(query_bucket(find_bucket(\"W\")));\n"
            "not_afk = flood(query_bucket(find_bucket(\"A\")));\n"
            "not_afk = filter_keyvals(not_afk, \"status\", [\"not-afk\"]);\n"
            "events = filter_period_intersect(events, not_afk);\n"
            "events = categorize(events, " + kRulesText + ");");
}

TEST(CanonicalEvents, Variants) {
  const std::string audible = "\n" + k12 +
                              "audible_events = filter_keyvals(browser_events, \"audible\", "
                              "[true]);\n" + k12 +
                              "not_afk = period_union(not_afk, audible_events);\n" + k12;
  const std::string firefox_section =
      "\n          events_firefox = flood(query_bucket(\"hl-watcher-web-firefox\"));"
      "\n          window_firefox = filter_keyvals(events, \"app\", [\"Firefox\", \"Firefox.exe\", "
      "\"firefox\", \"firefox.exe\", \"Firefox Developer Edition\", \"firefoxdeveloperedition\", "
      "\"Firefox-esr\", \"Firefox Beta\", \"Nightly\", \"firefox-esr\"]);"
      "\n          events_firefox = filter_period_intersect(events_firefox, window_firefox);"
      "\n          events_firefox = split_url_events(events_firefox);"
      "\n          browser_events = concat(browser_events, events_firefox);"
      "\n          browser_events = sort_by_timestamp(browser_events);\n        ";
  const auto element4 = [&](QueryParams& params) {
    // Element 4 stands between the not_afk text and the filter statement.
    const std::string text = canonicalEvents(params);
    const std::string before = "[\"not-afk\"]);\n" + k12 + "\n";
    const auto from = text.find(before) + before.size();
    return text.substr(from, text.find("\nevents = filter_period_intersect") - from);
  };
  {
    DesktopQueryParams params("W", "A", {"hl-watcher-web-firefox"}, kRules);
    EXPECT_EQ(element4(params), "browser_events = [];" + firefox_section + audible);
    params.include_audible = false;
    EXPECT_EQ(element4(params), "browser_events = [];" + firefox_section);
  }
  {
    DesktopQueryParams params("W", "A", {"hl-watcher-web-Firefox_host"}, kRules);
    EXPECT_EQ(element4(params), "browser_events = [];" + audible);  // case-sensitive: no match
  }
  {
    const auto pairs = browsersWithBuckets({"web-chrome-and-brave", "web-opera"});
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"chrome", "web-chrome-and-brave"},
                         {"opera", "web-opera"},
                         {"brave", "web-chrome-and-brave"}}));
    EXPECT_EQ(_browser_in_buckets("edge", {"web-opera"}), std::nullopt);
  }
  {
    AndroidQueryParams params("phone", {"web-firefox"}, kRules);
    EXPECT_EQ(lines(canonicalEvents(params)),
              (Strings{"events = flood(query_bucket(find_bucket(\"phone\")));",
                       "events = merge_events_by_keys(events, [\"app\"]);", "", "", k12 +
                       "audible_events = filter_keyvals(browser_events, \"audible\", [true]);",
                       k12 + "not_afk = period_union(not_afk, audible_events);", k12, "",
                       "events = categorize(events, " + kRulesText + ");", ""}));
    EXPECT_TRUE(isAndroidParams(params));
    EXPECT_FALSE(isDesktopParams(params));
  }
  {
    DesktopQueryParams params("W", "A", {}, kRules, {{"Work"}, {"Media", "Games"}}, false);
    const auto text = lines(canonicalEvents(params));
    EXPECT_EQ(text[7], "");  // no AFK filter
    EXPECT_EQ(text[9], R"(events = filter_keyvals(events, "$category", [["Work"], ["Media", "Games"]]);)");
  }
}

TEST(CanonicalEvents, RulesTextEscaping) {
  const struct {
    CategoryRule rule;
    std::string text;
  } rows[] = {
      {{{"Web"}, Json{{"regex", "\\.com"}}}, R"([[["Web"], {"regex": "\.com"}]])"},
      {{{"Slash"}, Json{{"regex", "a\\\\b"}}}, R"([[["Slash"], {"regex": "a\\b"}]])"},
      {{{"Caf\u00e9"}, Json{{"regex", "x"}}}, R"([[["Caf\u00e9"], {"regex": "x"}]])"},
      {{{"Q"}, Json{{"regex", "say \"hi\"/now"}, {"ignore_case", true}}},
       R"([[["Q"], {"regex": "say \"hi\"/now", "ignore_case": true}]])"},
  };
  for (const auto& row : rows) {
    DesktopQueryParams params("W", "A", {}, {row.rule});
    EXPECT_EQ(lines(canonicalEvents(params))[8], "events = categorize(events, " + row.text + ");");
  }
}

TEST(FullDesktopQuery, EscapesBucketIdsInTheRecordAndEndsWithTheResult) {
  // Quotes in the ids show both effects of the call: the record itself is changed, and the query
  // carries the escaped ids.
  DesktopQueryParams params("win\"dow", "afk", {"web-\"firefox\""}, kRules);
  const std::string text = fullDesktopQuery(params);
  EXPECT_EQ(params.bid_window, "win\\\"dow");
  EXPECT_EQ(params.bid_browsers[0], "web-\\\"firefox\\\"");
  const auto all = lines(text);
  EXPECT_EQ(all[0], "");
  EXPECT_EQ(text.find("browser_events = [];\n      browser_events = split_url_events"),
            std::string::npos);  // a browser bucket defines the list itself
  EXPECT_EQ(all[1], "      events = flood(query_bucket(find_bucket(\"win\\\"dow\")));");
  // The 17 lines from the blank one before RETURN to the closing indentation. The key
  // active_events is filled from not_afk, not from a list of its own.
  const Strings tail(all.end() - 17, all.end());
  EXPECT_EQ(tail, (Strings{"      ", "      RETURN = {", "          \"events\": events,",
                           "          \"window\": {", "              \"app_events\": app_events,",
                           "              \"title_events\": title_events,",
                           "              \"cat_events\": cat_events,",
                           "              \"active_events\": not_afk,",
                           "              \"duration\": duration", "          },",
                           "          \"browser\": {", "              \"domains\": browser_domains,",
                           "              \"urls\": browser_urls,",
                           "              \"duration\": browser_duration", "          }", "      };",
                           "      "}));
  // The leading LF ties the match to the start of a line, and the run of spaces before "=" belongs
  // to the template.
  EXPECT_NE(text.find("\n      app_events   = sort_by_duration(merge_events_by_keys(title_events, "
                      "[\"app\"]));"),
            std::string::npos);
  // The 100 is default_limit; changing that constant changes this text.
  EXPECT_NE(text.find("\n      title_events  = limit_events(title_events, 100);"),
            std::string::npos);
  // The desktop fields come first, then the shared ones. The record already holds win\"dow, and
  // JSON escapes both the backslash and the quote again, which gives three backslashes. dump()
  // writes no spaces, unlike query_json.
  EXPECT_EQ(EnhancedJSONEncoder(params).dump(),
            R"({"bid_window":"win\\\"dow","bid_afk":"afk","bid_browsers":["web-\\\"firefox\\\""],)"
            R"("classes":[[["Work"],{"type":"regex","regex":"code"}]],"filter_classes":[],)"
            R"("filter_afk":true,"include_audible":true})");
}

TEST(QueryText, SmallOperations) {
  EXPECT_EQ(escape_doublequote("plain"), "plain");
  EXPECT_EQ(escape_doublequote("a\"b"), "a\\\"b");
  // The empty piece between the two semicolons is dropped, and the last piece gets a ";" it did
  // not have.
  EXPECT_EQ(querystr_to_array("a;;b"), (Strings{"a;", "b;"}));
  // Pieces are not trimmed: the LF stays at the front of the second one.
  EXPECT_EQ(querystr_to_array("a;\nb;"), (Strings{"a;", "\nb;"}));
  EXPECT_EQ(querystr_to_array(""), Strings{});
  EXPECT_EQ(pretty_query("  a;\n\n   \n\tb;  \n"), "a;\nb;");
}

// Each test gets a new fixture and so its own server, whose list of requests starts empty. The
// server is a member, so it is already running when SetUp asks for its port.
class ClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // get_classes always asks the normal (not testing) server of the configuration.
    std::ofstream(std::filesystem::path(hl_core::get_config_dir("hl-client")) / "hl-client.toml")
        << "[server]\nport = " << server.port() << "\n";
  }
  int settings_requests() {
    int n = 0;
    for (const auto& request : server.requests()) {
      // Adds 1 for a match. Only GETs count, so the POSTs with which a test stores rules do not
      // disturb the number.
      n += request["method"] == "GET" && request["target"] == "/api/0/settings/classes";
    }
    return n;
  }
  hl_testsupport::TestServer server;
};

TEST_F(ClassesTest, FallbackEmptyAndServerRules) {
  hl_testsupport::LogCapture log;
  EXPECT_EQ(get_classes(), default_classes());
  EXPECT_EQ(log.count("Failed to get classes from server, using default classes as fallback"), 1);
  // A fallback met at every call (no rules set, at each refresh of a service) is said once;
  // the calls after at DEBUG, and its end once more at WARNING.
  EXPECT_EQ(get_classes(), default_classes());
  EXPECT_EQ(get_classes(), default_classes());
  EXPECT_EQ(log.count("[WARNING]: Failed to get classes from server"), 1);
  EXPECT_EQ(log.count("[DEBUG]: Failed to get classes from server"), 2);
  EXPECT_EQ(log.count("[WARNING]: 404"), 0) << "the fallback says it";
  ASSERT_EQ(default_classes().size(), 13u);
  EXPECT_EQ(query_json(default_classes()[2].second),
            R"({"type": "regex", "regex": "Hourloom|hl-", "ignore_case": true})");

  hl_client::perform({"POST", server.url() + "/api/0/settings/classes", {}, "[]"});
  EXPECT_TRUE(get_classes().empty());
  EXPECT_TRUE(get_classes().empty());
  EXPECT_EQ(log.count("[WARNING]: Got classes from server, no longer using the default classes"),
            1);

  hl_client::perform({"POST", server.url() + "/api/0/settings/classes", {},
                      R"([{"name": ["Work"], "rule": {"type": "regex", "regex": "x", "extra": 1}, "id": 5}])"});
  const auto classes = get_classes();
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].first, CategoryPath{"Work"});
  EXPECT_EQ(query_json(classes[0].second), R"({"type": "regex", "regex": "x", "extra": 1})");

  hl_client::perform({"POST", server.url() + "/api/0/settings/classes", {}, R"({"no": 1})"});
  EXPECT_THROW(get_classes(), std::invalid_argument);
  hl_client::perform({"POST", server.url() + "/api/0/settings/classes", {}, R"([{"name": ["x"]}])"});
  EXPECT_THROW(get_classes(), std::invalid_argument);
}

TEST_F(ClassesTest, CanonicalEventsFetchesAndKeepsRules) {
  DesktopQueryParams params("W", "A");
  const auto first = lines(canonicalEvents(params));
  EXPECT_EQ(params.classes, default_classes());
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
  EXPECT_EQ(first[8].rfind("events = categorize(events, [[[\"Work\"], {\"type\": \"regex\", "
                           "\"regex\": \"Google Docs|libreoffice|ReText\"}], [[\"Work\", "
                           "\"Programming\"], {\"type\": \"regex\", ",
                           0),
            0u);
  canonicalEvents(params);
  EXPECT_EQ(settings_requests(), 1);  // kept in the record: no second fetch

  hl_client::perform({"POST", server.url() + "/api/0/settings/classes", {}, "[]"});
  DesktopQueryParams empty("W", "A");
  // Without rules there is no categorize statement, only its empty line.
  EXPECT_EQ(lines(canonicalEvents(empty))[8], "");
  EXPECT_TRUE(empty.classes.empty());
  canonicalEvents(empty);
  // One request from the first record and two from this one, since an empty list cannot be told
  // from one not yet fetched.
  EXPECT_EQ(settings_requests(), 3);  // still empty: asked again
}

// Fetching rules must not create queue or lock files. The counts are compared before and after, so
// files already there do no harm.
TEST_F(ClassesTest, LeavesNoFilesAndSurvivesConcurrentCalls) {
  const auto count_files = [](const std::string& dir) {
    std::error_code ec;
    int n = 0;
    // A directory that does not exist sets ec and counts as 0 files instead of throwing.
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  };
  const auto queue_dir = hl_core::get_data_dir("hl-client") + "/queued";
  const auto lock_dir = hl_core::get_cache_dir("client_locks");
  const int queues_before = count_files(queue_dir);
  const int locks_before = count_files(lock_dir);
  std::vector<std::thread> threads;
  std::atomic<int> calls{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // 13 is the size of the default list, so a call that returns anything else is missing from
        // the total of 8 * 25 = 200.
        if (get_classes().size() == 13) ++calls;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(calls.load(), 200);
  EXPECT_EQ(count_files(queue_dir), queues_before);
  EXPECT_EQ(count_files(lock_dir), locks_before);
}

}  // namespace
}  // namespace hl_client

namespace hl_client {
namespace {

// A morning at the desk, stored in the stand-in server and summed per category by the
// canonical query that the server evaluates.
TEST(CanonicalEventsEndToEnd, CategoryTimesMatchTheFixture) {
  hl_testsupport::TestServer server;
  HourloomClient client("e2e", true, "127.0.0.1", std::to_string(server.port()));
  // All times are UTC on one day, so the hours below can be compared directly.
  const auto at = [](const char* time) {
    return std::string("2024-03-01T") + time + "+00:00";
  };
  const auto window = [&](const char* from, double seconds, const char* app, const char* title) {
    return hl_core::Event(nullptr, at(from), seconds, Json{{"app", app}, {"title", title}});
  };
  const auto afk = [&](const char* from, double seconds, const char* status) {
    return hl_core::Event(nullptr, at(from), seconds, Json{{"status", status}});
  };
  client.create_bucket("hl-watcher-window_desk", "currentwindow");
  client.create_bucket("hl-watcher-afk_desk", "afkstatus");
  client.insert_events("hl-watcher-window_desk",
                       {window("03:30:00", 3600, "code", "notes.txt - vim"),  // half before 04:00
                        window("08:00:00", 3600, "code", "main.cpp - vim"),
                        window("09:00:00", 1800, "Firefox", "YouTube - cats"),
                        window("09:30:00", 1800, "Thunderbird", "Inbox"),
                        window("10:00:00", 1200, "Terminal", "bash"),
                        window("10:20:00", 2400, "Firefox", "hourloom dashboard")});
  // Present 03:30-04:30, 08:00-09:15 and 09:45-11:00. This cuts the YouTube window to 09:00-09:15
  // and the mail window to 09:45-10:00, 900 s each.
  client.insert_events("hl-watcher-afk_desk",
                       {afk("03:30:00", 3600, "not-afk"), afk("04:30:00", 12600, "afk"),
                        afk("08:00:00", 4500, "not-afk"), afk("09:15:00", 1800, "afk"),
                        afk("09:45:00", 4500, "not-afk")});

  // Rules are passed in, so building the query asks no server for them.
  DesktopQueryParams params("hl-watcher-window_desk", "hl-watcher-afk_desk", {}, default_classes());
  // The canonical query has no RETURN of its own and ends with an LF, so a statement can be
  // appended directly.
  const std::string query =
      canonicalEvents(params) + "RETURN = merge_events_by_keys(events, [\"$category\"]);";
  // One period, from 04:00 to 04:00 the next day, hence one entry in the result.
  const Json result = client.query(query, {{hl_core::DateTime::parse(at("04:00:00")),
                                            hl_core::DateTime::parse("2024-03-02T04:00:00+00:00")}});
  ASSERT_EQ(result.size(), 1u);
  std::map<std::string, double> seconds;
  for (const auto& event : result[0]) {
    seconds[query_json(event["data"]["$category"])] = event["duration"].get<double>();
  }
  // The first code window counts only from 04:00 to 04:30, 1800 s, and main.cpp adds its full 3600
  // s. The dashboard title is lower case and still matches the rule "Hourloom|hl-".
  EXPECT_EQ(seconds, (std::map<std::string, double>{
                         {R"(["Work", "Programming"])", 1800 + 3600},
                         {R"(["Media", "Video"])", 900},         // 09:15-09:45 was away
                         {R"(["Comms", "Email"])", 900},
                         {R"(["Uncategorized"])", 1200},
                         {R"(["Work", "Programming", "Hourloom"])", 2400},  // ignore_case rule
                     }));

  // The full desktop query runs on the same data and agrees on the total.
  DesktopQueryParams full("hl-watcher-window_desk", "hl-watcher-afk_desk", {}, default_classes());
  const Json summary = client.query(fullDesktopQuery(full),
                                    {{hl_core::DateTime::parse(at("04:00:00")),
                                      hl_core::DateTime::parse("2024-03-02T04:00:00+00:00")}});
  // 10800 s, the sum of the five categories above.
  EXPECT_EQ(summary[0]["window"]["duration"], 1800 + 3600 + 900 + 900 + 1200 + 2400);
  EXPECT_EQ(summary[0]["window"]["cat_events"].size(), 5u);
  EXPECT_EQ(summary[0]["browser"]["duration"], 0.0);

  // With a browser bucket the browser part comes from it (windows of the browser only).
  client.create_bucket("hl-watcher-web-firefox_desk", "web.tab.current");
  // The tab is audible from 09:00 to 09:30, so it covers the 15 minutes from 09:15 that were cut
  // as away. Video grows from 900 to 1800 s and the total from 10800 to 11700 s; mail keeps its
  // 900 s, as its cut lies after 09:30.
  client.insert_events("hl-watcher-web-firefox_desk",
                       {hl_core::Event(nullptr, at("09:00:00"), 1800.0,
                                       Json{{"url", "https://www.youtube.com/watch?v=1"},
                                            {"title", "cats"}, {"audible", true}})});
  DesktopQueryParams with_browser("hl-watcher-window_desk", "hl-watcher-afk_desk",
                                  {"hl-watcher-web-firefox_desk"}, default_classes());
  const Json browsing = client.query(fullDesktopQuery(with_browser),
                                     {{hl_core::DateTime::parse(at("04:00:00")),
                                       hl_core::DateTime::parse("2024-03-02T04:00:00+00:00")}});
  EXPECT_EQ(browsing[0]["browser"]["domains"][0]["data"]["$domain"], "youtube.com");
  EXPECT_EQ(browsing[0]["browser"]["duration"], 1800.0);
  // The audible tab counts as present: the video half hour is no longer cut by the AFK time.
  EXPECT_EQ(browsing[0]["window"]["duration"], 1800 + 3600 + 1800 + 900 + 1200 + 2400);
}

// The category-time query answers only the sums; they must be the very sums (and order) of
// the query that also returned the day's events, on a day with every kind of overlap: windows
// of every category and none, cut by AFK periods of other lengths, both running over the
// day's edges, some windows overlapping the next.
TEST(CategoryTimeQuery, SumsAsTheQueryWithTheDaysEvents) {
  hl_testsupport::TestServer server;
  HourloomClient client("e2e", true, "127.0.0.1", std::to_string(server.port()));
  client.create_bucket("hl-watcher-window_desk", "currentwindow");
  client.create_bucket("hl-watcher-afk_desk", "afkstatus");
  const hl_core::Instant day = hl_core::DateTime::parse("2024-03-01T04:00:00+00:00").to_instant();
  const std::vector<std::pair<const char*, const char*>> programs = {
      {"vim", "main.cpp"},      {"Firefox", "YouTube - a talk"},
      {"Thunderbird", "Inbox"}, {"libreoffice", "report"},
      {"Terminal", "bash"},     {"code", "hl-notify - Code"},
      {"Firefox", "reddit"},    {"Slack", "general"},
      {"gimp", "logo.xcf"}};
  std::vector<hl_core::Event> windows;
  std::vector<hl_core::Event> statuses;
  for (int k = 0; k < 3000; ++k) {
    const auto& [app, title] = programs[k * 7 % programs.size()];
    // 31 s apart from an hour before the day, every fifth one 10 s longer than the gap.
    windows.emplace_back(nullptr, day + std::chrono::seconds(31 * k - 3600),
                         std::chrono::seconds(k % 5 == 0 ? 41 : 31 - k % 3),
                         Json{{"app", app}, {"title", title}});
  }
  for (int k = 0; k < 1200; ++k) {
    statuses.emplace_back(nullptr, day + std::chrono::seconds(77 * k - 1800),
                          std::chrono::seconds(77),
                          Json{{"status", k % 3 == 2 ? "afk" : "not-afk"}});
  }
  client.insert_events("hl-watcher-window_desk", windows);
  client.insert_events("hl-watcher-afk_desk", statuses);

  const std::vector<TimePeriod> periods = {
      {hl_core::DateTime(day), hl_core::DateTime(day + std::chrono::hours(24))}};
  const auto params = [] {
    return DesktopQueryParams("hl-watcher-window_desk", "hl-watcher-afk_desk", {},
                              default_classes());
  };
  auto old_params = params();
  const std::string with_events =
      "\n    " + canonicalEvents(old_params) + "\n    duration = sum_durations(events);" +
      "\n    cat_events = sort_by_duration(merge_events_by_keys(events, [\"$category\"]));" +
      "\n    RETURN = {\"events\": events, \"duration\": duration, \"cat_events\": "
      "cat_events};\n    ";
  auto new_params = params();
  const Json before = client.query(with_events, periods).at(0);
  const Json after = client.query(categoryTimeQuery(new_params), periods).at(0);

  ASSERT_GT(before.at("events").size(), 1000u);
  ASSERT_GE(before.at("cat_events").size(), 6u);
  EXPECT_EQ(after.size(), 2u);  // "duration" and "cat_events" only
  EXPECT_EQ(after.at("duration"), before.at("duration"));
  EXPECT_EQ(after.at("cat_events"), before.at("cat_events"));
}

}  // namespace
}  // namespace hl_client
