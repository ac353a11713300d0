/*
 * Tests clipping, covering and merging of periods, first on short hand-written cases and then
 * against a brute-force model. Sequences are built from second offsets and a label, and results
 * are mostly compared as text such as [5,10]A. The model marks the whole-second cells each input
 * covers, intersects or joins them, and must agree with the cells of the real output. One test
 * calls the internal walk directly to pin down the order of its pairs.
 */
#include "hl_transform/filter_period_intersect.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hl_transform/detail/periods.hpp"
#include "testsupport/events.hpp"

namespace hl_transform {
namespace {

using hl_testsupport::describe;
using hl_testsupport::span_event;
using Strings = std::vector<std::string>;

// The rows on shared borders set the limit: [0,10] and [10,20] only touch and give nothing, while
// the point [10,10] on the end gives a zero-length piece.
TEST(FilterPeriodIntersect, ClipsToEveryFilterPeriod) {
  const struct {
    const char* name;
    Events events;
    Events filters;
    Strings expected;
  } rows[] = {
      {"two events, one filter", {span_event(0, 10, "A"), span_event(20, 30, "B")},
       {span_event(5, 25)}, {"[5,10]A", "[20,25]B"}},
      {"one event, two filters", {span_event(0, 10, "A")}, {span_event(1, 2), span_event(3, 4)},
       {"[1,2]A", "[3,4]A"}},
      {"touching only", {span_event(0, 10, "A")}, {span_event(10, 20)}, {}},
      {"zero-length filter on the end", {span_event(0, 10, "A")}, {span_event(10, 10)},
       {"[10,10]A"}},
      {"no filters", {span_event(0, 10, "A")}, {}, {}},
      {"no events", {}, {span_event(0, 10)}, {}},
      {"unsorted events", {span_event(20, 30, "B"), span_event(0, 10, "A")}, {span_event(5, 25)},
       {"[5,10]A", "[20,25]B"}},
  };
  for (const auto& row : rows) {
    // Kept to show that sorting inside the function leaves the order of the caller's events alone,
    // which the unsorted row would reveal.
    const Events events_before = row.events;
    EXPECT_EQ(describe(filter_period_intersect(row.events, row.filters)), row.expected)
        << row.name;
    EXPECT_EQ(describe(row.events), describe(events_before)) << row.name;
  }
}

// The id and the extra data key show that a piece is a full copy of its event with a new period;
// the filter's own label must not appear.
TEST(FilterPeriodIntersect, PiecesKeepIdAndDataOfTheirEvent) {
  hl_core::Event event = span_event(0, 10, "A");
  event.set_id(7);
  event.set("extra", true);
  hl_core::Event filter = span_event(2, 3, "F");
  const Events pieces = filter_period_intersect({event}, {filter});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].id(), 7);
  EXPECT_EQ(pieces[0].get("extra"), true);
  EXPECT_EQ(pieces[0].data()["v"], "A");
}

// Touching is enough to merge: [0,5] and [5,8] share the instant 5 and become [0,8], while [10,12]
// starts 2 s later and stays apart.
TEST(PeriodUnion, MergesTouchingAndNestedPeriods) {
  const struct {
    const char* name;
    Events first;
    Events second;
    Strings expected;
  } rows[] = {
      {"touching and apart", {span_event(0, 5, "A")}, {span_event(5, 8, "B"), span_event(10, 12, "C")},
       {"[0,8]", "[10,12]"}},
      {"nested", {span_event(0, 10, "A")}, {span_event(2, 3, "B")}, {"[0,10]"}},
      {"both empty", {}, {}, {}},
      {"unsorted", {span_event(10, 12, "A"), span_event(0, 5, "B")}, {span_event(4, 6, "C")},
       {"[0,6]", "[10,12]"}},
  };
  // Copied per row because period_union takes modifiable sequences and may empty data in them.
  for (auto row : rows) {
    const Events result = period_union(row.first, row.second);
    EXPECT_EQ(describe(result), row.expected) << row.name;
    for (const auto& event : result) EXPECT_TRUE(event.data().empty()) << row.name;
  }
}

// A [0,5] and C [3,8] overlap and merge, while B at 20 follows a gap and is the only event of its
// run. So B alone loses its data in the caller's sequence, and its id carries over to the output.
TEST(PeriodUnion, EventThatMergesWithNothingLosesItsDataInTheCallersSequenceToo) {
  Events first = {span_event(0, 5, "A"), span_event(20, 25, "B")};
  Events second = {span_event(3, 8, "C")};
  first[1].set_id(9);
  const Events result = period_union(first, second);
  EXPECT_EQ(describe(result), (Strings{"[0,8]", "[20,25]"}));
  EXPECT_EQ(result[1].id(), 9);
  EXPECT_TRUE(first[1].data().empty());        // stood alone
  EXPECT_EQ(first[0].data()["v"], "A");        // merged into a copy
  EXPECT_EQ(second[0].data()["v"], "C");
}

TEST(Union, DropsOnlyEqualEventsAtTheMeetingPoint) {
  const hl_core::Event a = span_event(0, 5, "A");
  const hl_core::Event b = span_event(10, 15, "B");
  // A has been output by the time the two equal B events meet, so one of them is dropped.
  EXPECT_EQ(describe(union_({a, b}, {span_event(10, 15, "B")})), (Strings{"[0,5]A", "[10,15]B"}));

  // A and B share start and length; B' equals B but meets A first, so nothing is dropped.
  const hl_core::Event a2 = span_event(0, 5, "A");
  const hl_core::Event b2 = span_event(0, 5, "B");
  EXPECT_EQ(describe(union_({a2, b2}, {span_event(0, 5, "B")})),
            (Strings{"[0,5]B", "[0,5]A", "[0,5]B"}));
  EXPECT_EQ(describe(union_({span_event(5, 6, "X")}, {})), (Strings{"[5,6]X"}));
  // The second sequence is unsorted, and X and Y share a start, so the shorter Y comes before X
  // although it is from the second sequence.
  EXPECT_EQ(describe(union_({span_event(5, 9, "X")}, {span_event(5, 6, "Y"), span_event(0, 1, "Z")})),
            (Strings{"[0,1]Z", "[5,6]Y", "[5,9]X"}));
}

// Random sequences as the walk expects them (no event overlapping another of its sequence),
// handed over unordered.
Events random_sequence(std::mt19937& rng, const char* label) {
  Events events = hl_testsupport::random_sequence(rng, label, 6, 4);
  std::shuffle(events.begin(), events.end(), rng);
  return events;
}

// Whole-second cells [k, k+1] covered by some event.
std::vector<bool> cells(const Events& events, int size = 100) {
  std::vector<bool> covered(size, false);
  for (const auto& event : events) {
    const double from = std::chrono::duration<double>(event.timestamp() - hl_testsupport::fixture_zero()).count();
    const double to = from + std::chrono::duration<double>(event.duration()).count();
    for (int k = 0; k < size; ++k) {
      // A cell counts only when one event covers it whole, so a zero-length event marks nothing.
      if (from <= k && k + 1 <= to) covered[k] = true;
    }
  }
  return covered;
}

TEST(FilterPeriodIntersect, MatchesBruteForceOnRandomInputs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const Events events = random_sequence(rng, "E");
    const Events filters = random_sequence(rng, "F");
    const Events pieces = filter_period_intersect(events, filters);
    const auto have = cells(pieces);
    const auto in_events = cells(events);
    const auto in_filters = cells(filters);
    std::chrono::microseconds total{0};
    // The cells alone can't show two pieces lying on the same time; the summed length can.
    for (const auto& piece : pieces) total += piece.duration();
    int expected_cells = 0;
    for (int k = 0; k < 100; ++k) {
      EXPECT_EQ(have[k], in_events[k] && in_filters[k]) << "round " << round << " cell " << k;
      expected_cells += in_events[k] && in_filters[k];
    }
    // Pieces never overlap each other here, so their durations add up to the covered time.
    EXPECT_EQ(total, std::chrono::seconds(expected_cells)) << "round " << round;
  }
}

TEST(PeriodUnion, MatchesBruteForceOnRandomInputs) {
  std::mt19937 rng(777);
  for (int round = 0; round < 300; ++round) {
    Events first = random_sequence(rng, "A");
    Events second = random_sequence(rng, "B");
    // Worked out before the call, since period_union gets to modify both sequences.
    const auto expected = [&] {
      auto a = cells(first);
      const auto b = cells(second);
      for (int k = 0; k < 100; ++k) a[k] = a[k] || b[k];
      return a;
    }();
    const Events result = period_union(first, second);
    EXPECT_EQ(cells(result), expected) << "round " << round;
    for (std::size_t k = 1; k < result.size(); ++k) {
      // Strictly apart: touching periods would have merged.
      EXPECT_LT(result[k - 1].timestamp() + result[k - 1].duration(), result[k].timestamp());
    }
  }
}

TEST(IntersectingEventPairs, WalkOrderAndEqualEnds) {
  // Named variables, because the sorted pointers refer to these events for the whole walk.
  const Events first_events = {span_event(0, 10, "A")};
  const Events second_events = {span_event(5, 6, "C"), span_event(0, 10, "B")};
  auto first = detail::sorted_by_time(first_events);
  auto second = detail::sorted_by_time(second_events);
  Strings seen;
  detail::_intersecting_eventpairs(first, second,
                                   [&](const hl_core::Event& a, const hl_core::Event& b,
                                       const spanlet::Spanlet&) {
                                     seen.push_back(describe(a) + "x" + describe(b));
                                   });
  // Equal ends advance the first sequence, so [5,6] is never compared.
  EXPECT_EQ(seen, (Strings{"[0,10]Ax[0,10]B"}));
}

}  // namespace
}  // namespace hl_transform
