/*
 * Tests sorting, limiting, summing and joining on short spans written as start, end and label.
 * Most results are compared as text like "[0,5]A", which shows order and extent at once. Sums are
 * compared as exact durations.
 */
#include "hl_transform/sort_by.hpp"

#include <gtest/gtest.h>

#include "testsupport/events.hpp"

namespace hl_transform {
namespace {

using hl_testsupport::describe;
using hl_testsupport::span_event;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

TEST(SortBy, StableSorts) {
  // A and C both last 5s and B lasts 10s, so B leads and the tied pair must keep its input order.
  const Events events = {span_event(0, 5, "A"), span_event(1, 11, "B"), span_event(2, 7, "C")};
  EXPECT_EQ(describe(sort_by_duration(events)), (Strings{"[1,11]B", "[0,5]A", "[2,7]C"}));
  // X and Y start together at 3; their differing ends must not affect the order.
  const Events same_time = {span_event(3, 4, "X"), span_event(3, 9, "Y"), span_event(1, 2, "Z")};
  EXPECT_EQ(describe(sort_by_timestamp(same_time)), (Strings{"[1,2]Z", "[3,4]X", "[3,9]Y"}));
}

TEST(SortBy, LimitEvents) {
  const Events events = {span_event(0, 1, "A"), span_event(1, 2, "B"), span_event(2, 3, "C")};
  // The three events make both clamps visible: 10 returns all of them, while -3 and -10 return
  // none.
  const struct {
    std::int64_t count;
    Strings expected;
  } rows[] = {{2, {"[0,1]A", "[1,2]B"}},
              {10, {"[0,1]A", "[1,2]B", "[2,3]C"}},
              {0, {}},
              {-1, {"[0,1]A", "[1,2]B"}},
              {-3, {}},
              {-10, {}}};
  for (const auto& row : rows) {
    EXPECT_EQ(describe(limit_events(events, row.count)), row.expected) << row.count;
  }
}

TEST(SortBy, SumAndConcat) {
  // These decimal fractions have no exact binary form, yet the total must be exactly 600ms.
  EXPECT_EQ(sum_durations({span_event(0, 0.1), span_event(0, 0.2), span_event(0, 0.3)}), 600ms);
  EXPECT_EQ(sum_durations({}), 0us);
  EXPECT_EQ(sum_durations({span_event(0, 0.0000005), span_event(0, 0.000001)}), 2us);
  // A sum past the range of a duration is an error, never a wrapped negative span.
  EXPECT_THROW(sum_durations({span_event(0, 5e12), span_event(0, 5e12)}), hl_core::EventError);
  EXPECT_EQ(describe(concat({}, {span_event(0, 1, "A"), span_event(5, 6, "B")})),
            (Strings{"[0,1]A", "[5,6]B"}));
  // The later span stays in front, because concat joins without sorting.
  EXPECT_EQ(describe(concat({span_event(9, 10, "C")}, {span_event(0, 1, "A")})),
            (Strings{"[9,10]C", "[0,1]A"}));
}

}  // namespace
}  // namespace hl_transform
