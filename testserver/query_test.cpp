// The query language of the stand-in server, evaluated against an in-memory store.
#include "testserver/query.hpp"

#include <gtest/gtest.h>

#include "hl_transform/hl_transform.hpp"
#include "testsupport/events.hpp"

namespace hl_testserver {
namespace {

using hl_core::Json;
using hl_testsupport::span_event;

// One day from second 0 to second 86400, the range that run() uses unless told otherwise.
const Period kDay{hl_testsupport::at_seconds(0), hl_testsupport::at_seconds(86400)};

// Fills a new store for each test with four events: the first begins before kDay and the last ends
// after it, while the two in between meet at second 100.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.create_bucket("hl-watcher-window_host", Json::object());
    store.insert("hl-watcher-window_host",
                 {span_event(-100, 50, "A"), span_event(60, 100, "B"), span_event(100, 130, "A"),
                  span_event(86000, 90000, "C")});
  }
  // With the default single period the result is still an array, so expected texts have one more
  // pair of brackets than the value itself.
  std::string run(const std::string& program, std::vector<Period> periods = {kDay}) {
    return evaluate_query(program, periods, store);
  }
  Store store;
};

TEST_F(QueryTest, Literals) {
  // 1e3 must come back as 1000.0 because an exponent makes a double, the member order x, o must be
  // kept, and {} covers the object without members.
  EXPECT_EQ(run("x = [1, -2.5, 1e3, \"a\\\"b\", true, false, null];\nRETURN = {\"x\": x, \"o\": {}};"),
            R"([{"x": [1, -2.5, 1000.0, "a\"b", true, false, null], "o": {}}])");
  // JSON escapes are decoded; any other backslash stays, so patterns arrive as written.
  EXPECT_EQ(run(R"(RETURN = ["\.", "\\", "caf\u00e9", "\ud83d\ude00", "tab\there", "\/"];)"),
            R"([["\\.", "\\\\", "caf\u00e9", "\ud83d\ude00", "tab\there", "/"]])");
  // The same constant appears once per period, even when the periods are equal.
  EXPECT_EQ(run("RETURN = 1;", {kDay, kDay}), "[1, 1]");
}

TEST_F(QueryTest, BucketsArePickedAndCutToThePeriod) {
  // No bucket has exactly this name, so the prefix rule finds it; the next query uses the full
  // name and takes the exact match.
  EXPECT_EQ(run(R"(RETURN = find_bucket("hl-watcher-window");)"), R"(["hl-watcher-window_host"])");
  const std::string events = run(R"(RETURN = query_bucket(find_bucket("hl-watcher-window_host"));)");
  // The first element of the outer array is the result for kDay.
  const Json parsed = Json::parse(events)[0];
  // All four events touch the day, so none is dropped; the next two checks show the first cut to
  // start at 0 and the last cut to end at 86400.
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(hl_testsupport::describe(hl_core::Event::from_json_dict(parsed[0])), "[0,50]A");
  EXPECT_EQ(hl_testsupport::describe(hl_core::Event::from_json_dict(parsed[3])), "[86000,86400]C");
  // The pieces inside the day last 50 + 40 + 30 + 400 = 520 seconds.
  EXPECT_EQ(run(R"(RETURN = sum_durations(query_bucket("hl-watcher-window_host"));)"), "[520.0]");
}

// Compares what a call in a query returns with what the C++ function gives for the same events, so
// this checks names, argument order and defaults, not the transforms' own results.
TEST_F(QueryTest, EveryTransformIsCallableByName) {
  // Read with the same bucket and period that query_bucket uses in the program below, so both
  // sides start from equal input.
  const hl_transform::Events events = store.events_in_period("hl-watcher-window_host", kDay.start, kDay.end);
  // Builds the text the evaluator should write for one period: the outer bracket is the list of
  // periods and the inner one the event list.
  const auto text = [](const hl_transform::Events& list) {
    std::string out = "[[";
    for (std::size_t k = 0; k < list.size(); ++k) out += (k ? ", " : "") + list[k].to_json_str();
    return out + "]]";
  };
  const std::string e = R"(e = query_bucket("hl-watcher-window_host");)";
  namespace t = hl_transform;
  // Calls with and without the optional argument appear for flood and filter_keyvals, so a default
  // in the function table that differs from the C++ one could show up. concat(e, []) checks that
  // an empty JSON array passes as an empty event list.
  const struct {
    const char* call;
    std::string expected;
  } rows[] = {
      {"flood(e, 20)", text(t::flood(events, 20))},
      {"flood(e)", text(t::flood(events))},
      {R"(filter_keyvals(e, "v", ["A"]))", text(t::filter_keyvals(events, "v", {"A"}))},
      {R"(filter_keyvals(e, "v", ["A"], true))", text(t::filter_keyvals(events, "v", {"A"}, true))},
      {R"(filter_keyvals_regex(e, "v", "^[AB]$"))", text(t::filter_keyvals_regex(events, "v", "^[AB]$"))},
      {"filter_period_intersect(e, e)", text(t::filter_period_intersect(events, events))},
      {"union(e, e)", text(t::union_(events, events))},
      {"union_no_overlap(e, e)", text(t::union_no_overlap(events, events))},
      {R"(merge_events_by_keys(e, ["v"]))", text(t::merge_events_by_keys(events, {"v"}))},
      {R"(chunk_events_by_key(e, "v", 30))", text(t::chunk_events_by_key(events, "v", 30))},
      {"split_url_events(e)", text(t::split_url_events(hl_transform::Events(events)))},
      {"concat(e, [])", text(events)},
      {"sort_by_timestamp(e)", text(t::sort_by_timestamp(events))},
      {"sort_by_duration(e)", text(t::sort_by_duration(events))},
      {"limit_events(e, 2)", text(t::limit_events(events, 2))},
      {"heartbeat_reduce(e, 100)", text(t::heartbeat_reduce(hl_transform::Events(events), 100))},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(run(e + "\nRETURN = " + row.call + ";"), row.expected) << row.call;
  }
  // Named copies, because period_union may change the lists it is given and events must stay as it
  // was.
  hl_transform::Events first = events;
  hl_transform::Events second = events;
  EXPECT_EQ(run(e + "\nRETURN = period_union(e, e);"), text(t::period_union(first, second)));

  // The category name is an array of texts. Event 0 is "A" and matches the pattern, while event 1
  // is "B" and must fall back to Uncategorized.
  const Json categorized = Json::parse(run(
      e + R"(RETURN = categorize(e, [[["Letters", "A"], {"type": "regex", "regex": "^A$"}]]);)"))[0];
  EXPECT_EQ(categorized[0]["data"]["$category"], Json({"Letters", "A"}));
  EXPECT_EQ(categorized[1]["data"]["$category"], Json({"Uncategorized"}));
  // This rule has no "type" member, and its pattern matches the second event.
  const Json tagged = Json::parse(run(e + R"(RETURN = tag(e, [["t", {"regex": "B"}]]);)"))[0];
  EXPECT_EQ(tagged[1]["data"]["$tags"], Json({"t"}));
  // The events are written as JSON objects in the query, so this also covers their conversion to
  // an event list. The key is omitted and defaults to title.
  const Json simplified = Json::parse(
      run(R"(RETURN = simplify_string([{"timestamp": "2024-03-01T00:00:00Z", "data": {"title": "(3) x"}}]);)"))[0];
  EXPECT_EQ(simplified[0]["data"]["title"], "x");
  // The first event ends at second 1, exactly where the second starts, so a gap limit of 0 still
  // lets them merge into one of 2 seconds.
  EXPECT_EQ(run(R"(RETURN = heartbeat_merge({"timestamp": "2024-03-01T00:00:00Z", "duration": 1},
                                            {"timestamp": "2024-03-01T00:00:01Z", "duration": 1}, 0);)"),
            R"([{"id": null, "timestamp": "2024-03-01T00:00:00+00:00", "duration": 2.0, "data": {}}])");
}

TEST_F(QueryTest, ErrorsNameTheLineAndTheFault) {
  // Messages are given as prefixes. Line numbers count blank lines, as the second program shows,
  // and errors from a transform gain the function name in front. In the last row the name appears
  // twice because the transform's own message already begins with it.
  const struct {
    const char* program;
    const char* message;
  } rows[] = {
      {"a = 1;\nRETURN = a", "line 2: expected ';', found the end of the query"},
      {"a = 1;\n\nRETURN = nope(a);", "line 3: unknown function 'nope'"},
      {"RETURN = b;", "line 1: unknown variable 'b'"},
      {"a = 1;", "line 1: the query never assigns RETURN"},
      {"RETURN = flood();", "line 1: flood takes 1 to 2 arguments, not 0"},
      {"RETURN = limit_events([], 1.5);",
       "line 1: limit_events: argument 2 must be a whole number, not number"},
      {"RETURN = sort_by_duration(5);",
       "line 1: sort_by_duration: argument 1 must be an event list, not number"},
      {"RETURN = sort_by_duration([1]);", "line 1: sort_by_duration: argument 1 must be an event list"},
      {R"(RETURN = filter_keyvals_regex([], "k", "(");)",
       "line 1: filter_keyvals_regex: invalid regular expression '(' at position 1"},
      {R"(RETURN = query_bucket("missing");)", "line 1: query_bucket: There's no bucket named missing"},
      {R"(RETURN = find_bucket("missing");)", "line 1: find_bucket: no bucket matches 'missing'"},
      {"RETURN = \"open;", "line 1: unterminated string"},
      {"RETURN = 1 2;", "line 1: expected ';', found '2;'"},
      {"= 1;", "line 1: expected a statement (name = value;), found '= 1;'"},
      {"RETURN = [1,;", "line 1: expected a value, found ';'"},
      {R"(RETURN = categorize([], [["x"]]);)", "line 1: categorize: argument 2 must hold [name, rule] pairs"},
      {R"(RETURN = filter_keyvals_regex([{"timestamp": "2024-03-01T00:00:00Z", "data": {"k": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa x"}}], "k", "(a+)+!y|x");)",
       "line 1: filter_keyvals_regex: regular expression '(a+)+!y|x' could not be searched: match limit exceeded"},
      {R"(RETURN = merge_events_by_keys([{"timestamp": "2024-03-01T00:00:00Z", "data": {"k": {}}}], ["k"]);)",
       "line 1: merge_events_by_keys: merge_events_by_keys: objects cannot be grouped"},
  };
  for (const auto& row : rows) {
    try {
      run(row.program);
      ADD_FAILURE() << "no error for " << row.program;
    } catch (const QueryError& error) {
      // rfind at position 0 tests that the message begins with the expected text; details after
      // it, such as the reason an event could not be converted, are left open.
      EXPECT_EQ(std::string(error.what()).rfind(row.message, 0), 0u)
          << row.program << "\n  gave: " << error.what();
    }
  }
  // Deep nesting is refused by the parser before it could exhaust the stack.
  EXPECT_NO_THROW(run("RETURN = " + std::string(200, '[') + std::string(200, ']') + ";"));
  // The 200 levels above are within the limit of 256. Here the parser throws at the 257th bracket
  // and never reads the rest.
  try {
    run("RETURN = " + std::string(20000, '[') + std::string(20000, ']') + ";");
    ADD_FAILURE() << "deep nesting accepted";
  } catch (const QueryError& error) {
    EXPECT_STREQ(error.what(), "line 1: nested deeper than 256 levels");
  }
  // The first text has no slash. The second has one but its halves are not date-times, so the date
  // parser's exception must be turned into a QueryError.
  EXPECT_THROW(parse_period("2024-03-01T00:00:00Z"), QueryError);
  EXPECT_THROW(parse_period("yesterday/today"), QueryError);
}

}  // namespace
}  // namespace hl_testserver
