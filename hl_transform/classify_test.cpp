/*
 * Checks how rules search an event's data and how categorize and tag turn the matches into
 * "$category" and "$tags". Small helpers build events with an app and a title, and tables of rules
 * run against them. The cases cover precedence among categories, which values are searched, errors
 * for bad rules, and the result being written both into the given events and into the returned
 * ones.
 */
#include "hl_transform/classify.hpp"

#include <gtest/gtest.h>

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;

Event window(const char* app, const char* title) {
  return Event(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"app", app}, {"title", title}});
}

Rule rule(const char* regex, bool ignore_case = false) {
  return Rule(Json{{"type", "regex"}, {"regex", regex}, {"ignore_case", ignore_case}});
}

// Works on a copy in a local list, so the caller's event stays unchanged from one table row to the
// next.
Json category_of(const Event& event, const CategoryClasses& classes) {
  Events events = {event};
  categorize(events, classes);
  return events[0].data()["$category"];
}

TEST(Categorize, DeepestMatchWinsLaterAmongEquals) {
  // One rule can match through the app and another through the title, so two categories compete
  // for the same event.
  const Event both = window("code", "review");
  const struct {
    const char* name;
    CategoryClasses classes;
    Json expected;
  } rows[] = {
      {"deeper wins", {{{"Work"}, rule("code")}, {{"Work", "Programming"}, rule("review")}},
       Json::array({"Work", "Programming"})},
      {"one match", {{{"Work"}, rule("code")}, {{"Work", "Programming"}, rule("nothing")}},
       Json::array({"Work"})},
      {"equal depth: later", {{{"Media", "Games"}, rule("code")}, {{"Media", "Video"}, rule("review")}},
       Json::array({"Media", "Video"})},
      {"later shallower loses", {{{"Work", "Programming"}, rule("code")}, {{"Media"}, rule("review")}},
       Json::array({"Work", "Programming"})},
      {"no match", {{{"Work"}, rule("nothing")}}, Json::array({"Uncategorized"})},
      {"no classes", {}, Json::array({"Uncategorized"})},
      {"empty path never wins", {{{}, rule("code")}}, Json::array({"Uncategorized"})},
  };
  for (const auto& row : rows) EXPECT_EQ(category_of(both, row.classes), row.expected) << row.name;
}

TEST(Rule, MatchingRules) {
  const Event event = window("Firefox", "Hourloom – Café");
  const struct {
    const char* name;
    Json rule;
    bool matches;
  } rows[] = {
      {"case-insensitive", {{"regex", "firefox"}, {"ignore_case", true}}, true},
      {"case-sensitive by default", {{"regex", "firefox"}}, false},
      {"case-sensitive when false", {{"regex", "firefox"}, {"ignore_case", false}}, false},
      {"Unicode case folding", {{"regex", "CAFÉ"}, {"ignore_case", true}}, true},
      {"no regex", {{"type", "regex"}}, false},
      {"empty regex", {{"type", "regex"}, {"regex", ""}}, false},
      {"null regex", {{"regex", nullptr}}, false},
      {"select_keys excludes title", {{"regex", "Café"}, {"select_keys", {"app"}}}, false},
      {"select_keys includes title", {{"regex", "Café"}, {"select_keys", {"app", "title"}}}, true},
      {"empty select_keys means all", {{"regex", "Café"}, {"select_keys", Json::array()}}, true},
      {"missing selected key", {{"regex", "x"}, {"select_keys", {"url"}}}, false},
      {"unanchored", {{"regex", "loom"}}, true},
      {"empty-matching pattern", {{"regex", "z*"}}, true},
      {"Unicode word class", {{"regex", "\\w+é"}}, true},
  };
  for (const auto& row : rows) EXPECT_EQ(Rule(row.rule).match(event), row.matches) << row.name;

  // Only text directly under a key is searched: not the number, the flag or even the text inside
  // the list.
  const Event numbers(nullptr, "2024-03-01T00:00:00Z", 1,
                      Json{{"n", 123}, {"list", {"123"}}, {"flag", true}});
  EXPECT_FALSE(Rule(Json{{"regex", "123"}}).match(numbers));
  EXPECT_FALSE(Rule(Json{{"regex", "true"}}).match(numbers));
  // The byte 0xff never occurs in UTF-8, so the whole value is skipped although it contains an
  // "a".
  const Event invalid(nullptr, "2024-03-01T00:00:00Z", 1, Json{{"t", std::string("a\xff")}});
  EXPECT_FALSE(Rule(Json{{"regex", "a"}}).match(invalid));
}

TEST(Rule, BadPatternsAreErrors) {
  try {
    Rule(Json{{"regex", "unclosed(group"}});
    FAIL() << "accepted";
  } catch (const RegexError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("'unclosed(group'"), std::string::npos) << message;
    // The pattern is 14 characters long, so the error points at its end, where the closing
    // parenthesis is still awaited.
    EXPECT_NE(message.find("position 14"), std::string::npos) << message;
  }
  // A non-zero number counts as a given pattern and reaches the type check; 0 would be falsy and
  // mean no pattern at all.
  EXPECT_THROW(Rule(Json{{"regex", 5}}), TypeError);
  // A search that hits the engine's limits is an error, never a silent "no match".
  const Event title(nullptr, "2024-03-01T00:00:00Z", 1,
                    Json{{"title", std::string(40, 'a') + " x"}});
  try {
    // The nested repetition can split 40 letters in a huge number of ways before giving up on the
    // "!". The final "x" would match, so reporting no match here would be a wrong answer.
    Rule(Json{{"regex", "(a+)+!y|x"}}).match(title);
    FAIL() << "no error";
  } catch (const RegexError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("'(a+)+!y|x'"), std::string::npos) << message;
    EXPECT_NE(message.find("limit"), std::string::npos) << message;
  }
  EXPECT_THROW(Rule(Json{{"regex", "a"}, {"select_keys", "app"}}), TypeError);
}

TEST(Tag, AllMatchesInClassOrderWithDuplicates) {
  Events events = {window("code", "review"), window("mail", "inbox")};
  // The third rule matches "rev" inside "review", so T1 is earned twice and is kept twice.
  const TagClasses classes = {{"T1", rule("code")}, {"T2", rule("review")}, {"T1", rule("rev")}};
  const Events result = tag(events, classes);
  EXPECT_EQ(events[0].data()["$tags"], Json::array({"T1", "T2", "T1"}));
  // An event without any match still gets the key, with an empty array.
  EXPECT_EQ(events[1].data()["$tags"], Json::array());
  EXPECT_EQ(result[0].data()["$tags"], events[0].data()["$tags"]);
}

TEST(Categorize, InPlaceAndIdempotent) {
  Events events = {window("code", "x")};
  const CategoryClasses classes = {{{"Work"}, rule(".*")}};
  const Events once = categorize(events, classes);
  EXPECT_EQ(events[0].data()["$category"], Json::array({"Work"}));
  // The "$category" from the first run is an array, not text, so the rules do not search it and it
  // cannot sway the second run.
  const Events twice = categorize(events, classes);
  EXPECT_EQ(once, twice);
  // The key keeps its place among the data keys when replaced.
  EXPECT_EQ(events[0].data().items().begin().key(), "app");
  EXPECT_EQ(std::prev(events[0].data().end()).key(), "$category");
}

}  // namespace
}  // namespace hl_transform
