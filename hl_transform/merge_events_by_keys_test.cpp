/*
 * Checks grouping by key values and, in the later part, chunking of runs by a single key. The
 * difference shows in the inputs: merging joins equal values wherever they occur, while chunking
 * starts again after a different value. The tables name each case, and the helpers reduce results
 * to the parts being compared.
 */
#include "hl_transform/merge_events_by_keys.hpp"

#include <gtest/gtest.h>

#include "hl_transform/chunk_events_by_key.hpp"
#include "testsupport/events.hpp"

namespace hl_transform {
namespace {

using hl_core::Event;
using hl_core::Json;
using namespace std::chrono_literals;

// Start and length are both in seconds; the second number is a duration, not an end.
Event at(double from, double length, Json data) {
  return Event(nullptr, hl_testsupport::at_seconds(from), length, std::move(data));
}

TEST(MergeEventsByKeys, SumsPerCombinationInOrderOfFirstAppearance) {
  // Events one and three share app X although Y lies between them and their titles differ, so
  // their durations add up to 10 + 1 = 11s and title is dropped.
  const Events events = {at(0, 10, {{"app", "X"}, {"title", "a"}}), at(20, 5, {{"app", "Y"}}),
                         at(30, 1, {{"app", "X"}, {"title", "b"}})};
  const Events merged = merge_events_by_keys(events, {"app"});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].data(), Json({{"app", "X"}}));
  EXPECT_EQ(merged[0].duration(), 11s);
  EXPECT_EQ(merged[0].timestamp(), events[0].timestamp());
  // A summary stands for several events, so it carries no id of its own.
  EXPECT_TRUE(merged[0].id().is_null());
  EXPECT_EQ(merged[1].data(), Json({{"app", "Y"}}));
  EXPECT_EQ(merged[1].duration(), 5s);

  EXPECT_EQ(merge_events_by_keys(events, {}), events);
  EXPECT_TRUE(merge_events_by_keys({}, {"app"}).empty());
}

TEST(MergeEventsByKeys, CombinationRules) {
  // expected_data lists one entry per group in order of first appearance. For the large integers,
  // 2^53 + 1 stays alone while 2^53 as integer and as float fall together, leaving two groups from
  // three events.
  const struct {
    const char* name;
    Events events;
    std::vector<std::string> keys;
    std::vector<Json> expected_data;
  } rows[] = {
      {"category paths differ",
       {at(0, 1, {{"$category", {"Work"}}}), at(1, 1, {{"$category", {"Work", "Programming"}}}),
        at(2, 1, {{"$category", {"Work"}}})},
       {"$category"},
       {{{"$category", {"Work"}}}, {{"$category", {"Work", "Programming"}}}}},
      {"absent names leave no mark",
       {at(0, 1, {{"app", "X"}}), at(1, 1, {{"title", "X"}})},
       {"app", "title"},
       {{{"app", "X"}}}},
      {"none of the keys", {at(0, 1, {{"a", 1}}), at(1, 1, {{"b", 2}})}, {"app"}, {Json::object()}},
      {"numbers by value", {at(0, 1, {{"n", 1}}), at(1, 1, {{"n", 1.0}})}, {"n"}, {{{"n", 1}}}},
      {"large integers exactly",
       {at(0, 1, {{"n", 9007199254740993}}), at(1, 1, {{"n", 9007199254740992}}),
        at(2, 1, {{"n", 9007199254740992.0}})},
       {"n"},
       {{{"n", 9007199254740993}}, {{"n", 9007199254740992}}}},
      {"unsigned and negative",
       {at(0, 1, {{"n", 18446744073709551615u}}), at(1, 1, {{"n", -3}}), at(2, 1, {{"n", -3.0}}),
        at(3, 1, {{"n", 0.5}})},
       {"n"},
       {{{"n", 18446744073709551615u}}, {{"n", -3}}, {{"n", 0.5}}}},
      {"array versus values",
       {at(0, 1, {{"a", {1, 2}}}), at(1, 1, {{"a", 1}, {"b", 2}})},
       {"a", "b"},
       {{{"a", {1, 2}}}, {{"a", 1}, {"b", 2}}}},
      {"text versus number", {at(0, 1, {{"n", "1"}}), at(1, 1, {{"n", 1}})}, {"n"},
       {{{"n", "1"}}, {{"n", 1}}}},
  };
  for (const auto& row : rows) {
    const Events merged = merge_events_by_keys(row.events, row.keys);
    std::vector<Json> data;
    for (const auto& event : merged) data.push_back(event.data());
    // Comparing the whole list checks the number of groups as well as their data.
    EXPECT_EQ(data, row.expected_data) << row.name;
  }
  // An object under the key is refused, and so is an array within an array on the next line.
  EXPECT_THROW(merge_events_by_keys({at(0, 1, {{"a", {{"k", 1}}}})}, {"a"}), TypeError);
  EXPECT_THROW(merge_events_by_keys({at(0, 1, {{"a", {{1}}}})}, {"a"}), TypeError);
}

// Reduces each chunk to its value and its number of subevents; the value under key must be text.
std::vector<std::pair<std::string, int>> chunk_shape(const Events& chunks, const char* key) {
  std::vector<std::pair<std::string, int>> shape;
  for (const auto& chunk : chunks) {
    shape.emplace_back(chunk.data()[key].get<std::string>(),
                       static_cast<int>(chunk.data()["subevents"].size()));
  }
  return shape;
}

TEST(ChunkEventsByKey, RunsOfEqualValues) {
  using Shape = std::vector<std::pair<std::string, int>>;
  // The last "a" follows a "b", so it forms a third chunk instead of rejoining the first.
  const Events contiguous = {at(0, 1, {{"k", "a"}}), at(1, 1, {{"k", "a"}}),
                             at(2, 1, {{"k", "b"}}), at(3, 1, {{"k", "a"}})};
  const Events chunks = chunk_events_by_key(contiguous, "k");
  EXPECT_EQ(chunk_shape(chunks, "k"), (Shape{{"a", 2}, {"b", 1}, {"a", 1}}));
  EXPECT_EQ(chunks[0].duration(), 2s);
  EXPECT_EQ(chunks[0].data().items().begin().key(), "k");
  EXPECT_EQ(chunks[0].data()["subevents"][1], contiguous[1].to_json_dict());

  // The first event ends at 1 and the allowed gap is 5, so a start at 5.9 joins. A start at 6
  // makes the gap exactly 5 and splits, unlike heartbeat_merge, which accepts its window's end.
  const struct {
    double second_start;
    Shape expected;
  } gaps[] = {{10, {{"a", 1}, {"a", 1}}}, {5.9, {{"a", 2}}}, {6, {{"a", 1}, {"a", 1}}}};
  for (const auto& row : gaps) {
    const Events pair = {at(0, 1, {{"k", "a"}}), at(row.second_start, 1, {{"k", "a"}})};
    EXPECT_EQ(chunk_shape(chunk_events_by_key(pair, "k", 5), "k"), row.expected)
        << row.second_start;
  }
  const Events gap_merged = chunk_events_by_key(
      {at(0, 1, {{"k", "a"}}), at(5.9, 1, {{"k", "a"}})}, "k", 5);
  // Durations are summed without the gap: 1 + 1 = 2s, not the 6.9s from first start to last end.
  EXPECT_EQ(gap_merged[0].duration(), 2s);
  EXPECT_EQ(gap_merged[0].timestamp(), hl_testsupport::at_seconds(0));

  // The middle event lacks the key, and the expected single subevent shows that the "a" after it
  // is not picked up either.
  const Events missing = {at(0, 1, {{"k", "a"}}), at(1, 1, {{"x", 1}}), at(2, 1, {{"k", "a"}})};
  EXPECT_EQ(chunk_shape(chunk_events_by_key(missing, "k"), "k"), (Shape{{"a", 1}}));
  EXPECT_TRUE(chunk_events_by_key({}, "k").empty());
}

}  // namespace
}  // namespace hl_transform
