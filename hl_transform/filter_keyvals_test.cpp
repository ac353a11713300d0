/*
 * Checks both filters on small hand-made sequences. Events are told apart by a number under n, so
 * an expected result is a list of numbers in input order. The cases cover missing keys, values of
 * differing types, exclusion, empty input and the errors.
 */
#include "hl_transform/filter_keyvals.hpp"

#include <gtest/gtest.h>

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;

Event with(Json data) { return Event(nullptr, "2024-03-01T00:00:00Z", 1, std::move(data)); }

std::vector<int> ids(const Events& events) {
  std::vector<int> out;
  for (const auto& event : events) out.push_back(event.data()["n"].get<int>());
  return out;
}

TEST(FilterKeyvals, SelectsByJsonValue) {
  // Event 2 lacks status, and events 3 to 5 hold true, the text true and 1.0: searching for true
  // must find only 3, and for the integer 1 only 5.
  const Events events = {with({{"n", 0}, {"status", "not-afk"}}), with({{"n", 1}, {"status", "afk"}}),
                         with({{"n", 2}}), with({{"n", 3}, {"status", true}}),
                         with({{"n", 4}, {"status", "true"}}), with({{"n", 5}, {"status", 1.0}})};
  const struct {
    Json vals;
    bool exclude;
    std::vector<int> expected;
  } rows[] = {
      {{"not-afk"}, false, {0}},
      {{"not-afk"}, true, {1, 2, 3, 4, 5}},
      {{true}, false, {3}},
      {{1}, false, {5}},
      {{"afk", "not-afk"}, false, {0, 1}},
      {Json::array(), false, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ids(filter_keyvals(events, "status", row.vals, row.exclude)), row.expected)
        << row.vals.dump() << " exclude=" << row.exclude;
  }
  EXPECT_TRUE(filter_keyvals({}, "status", {"x"}).empty());
}

TEST(FilterKeyvalsRegex, SearchesTextUnderKey) {
  const Events events = {with({{"n", 0}, {"title", "my inbox today"}}), with({{"n", 1}}),
                         with({{"n", 2}, {"title", "outbox"}})};
  EXPECT_EQ(ids(filter_keyvals_regex(events, "title", "inbox")), std::vector<int>{0});
  EXPECT_EQ(ids(filter_keyvals_regex(events, "title", "")), (std::vector<int>{0, 2}));
  EXPECT_THROW(filter_keyvals_regex(events, "title", "("), RegexError);
  // The number 5 would match if it were turned into text first, so this shows that it is refused
  // instead.
  EXPECT_THROW(filter_keyvals_regex({with({{"title", 5}})}, "title", "5"), TypeError);
  EXPECT_TRUE(filter_keyvals_regex({}, "title", "x").empty());
}

}  // namespace
}  // namespace hl_transform
