#include "hl_transform/union_no_overlap.hpp"

#include <gtest/gtest.h>

#include <random>

#include "hl_transform/detail/split.hpp"
#include "testsupport/events.hpp"

namespace hl_transform {
namespace {

using hl_testsupport::describe;
using hl_testsupport::span_event;
using Strings = std::vector<std::string>;

hl_core::Event x(double from, double to) { return span_event(from, to, "x"); }
hl_core::Event dash(double from, double to) { return span_event(from, to, "-"); }

TEST(UnionNoOverlap, FirstSequenceTakesPrecedence) {
  const struct {
    const char* name;
    Events first;
    Events second;
    Strings expected;
  } rows[] = {
      {"interleaved", {x(0, 3), x(7, 9), x(14, 17)}, {dash(1, 5), dash(10, 16), dash(19, 21)},
       {"[0,3]x", "[3,5]-", "[7,9]x", "[10,14]-", "[14,17]x", "[19,21]-"}},
      {"inside", {x(2, 4)}, {dash(0, 10)}, {"[0,2]-", "[2,4]x", "[4,10]-"}},
      {"covering", {x(0, 10)}, {dash(2, 4)}, {"[0,10]x"}},
      {"same start", {x(0, 4)}, {dash(0, 10)}, {"[0,4]x", "[4,10]-"}},
      {"two inside", {x(1, 2), x(4, 5)}, {dash(0, 10)},
       {"[0,1]-", "[1,2]x", "[2,4]-", "[4,5]x", "[5,10]-"}},
      {"touching", {x(0, 5)}, {dash(5, 10)}, {"[0,5]x", "[5,10]-"}},
      {"zero-length inside", {x(5, 5)}, {dash(0, 10)}, {"[0,5]-", "[5,5]x"}},
      {"overlapping firsts", {x(0, 5), x(3, 8)}, {dash(0, 10)}, {"[0,5]x", "[3,8]x", "[8,10]-"}},
      {"second starts under a placed first", {x(3, 6)}, {dash(3, 4), dash(4, 6), dash(6, 7)},
       {"[3,6]x", "[4,6]-", "[6,7]-"}},
      {"piece stays under the first", {x(5, 7), x(7, 9)}, {dash(5, 6), dash(6, 9)},
       {"[5,7]x", "[6,7]-", "[7,9]x"}},
      {"no seconds", {x(0, 1)}, {}, {"[0,1]x"}},
      {"no firsts", {}, {dash(0, 1)}, {"[0,1]-"}},
  };
  for (const auto& row : rows) {
    const Events first_before = row.first;
    const Events second_before = row.second;
    EXPECT_EQ(describe(union_no_overlap(row.first, row.second)), row.expected) << row.name;
    EXPECT_EQ(describe(row.first), describe(first_before));
    EXPECT_EQ(describe(row.second), describe(second_before));
  }
}

TEST(UnionNoOverlap, SplitEvent) {
  hl_core::Event event = span_event(0, 7200, "A");
  event.set_id(3);
  const auto [first, second] = detail::_split_event(event, hl_testsupport::at_seconds(3600));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(describe(first), "[0,3600]A");
  EXPECT_EQ(describe(*second), "[3600,7200]A");
  EXPECT_EQ(second->id(), 3);
  for (double at : {0.0, 7200.0, 9000.0}) {
    const auto [whole, none] = detail::_split_event(event, hl_testsupport::at_seconds(at));
    EXPECT_EQ(describe(whole), "[0,7200]A");
    EXPECT_FALSE(none.has_value());
  }
}

double seconds(hl_core::Instant t) {
  return std::chrono::duration<double>(t - hl_testsupport::fixture_zero()).count();
}

TEST(UnionNoOverlap, MatchesBruteForceOnRandomInputs) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 300; ++round) {
    const Events second = hl_testsupport::random_sequence(rng, "-", 5, 3);
    Events first;
    // Keep only first events that overlap at most one second event: then nothing overlapping
    // may remain.
    for (const auto& candidate : hl_testsupport::random_sequence(rng, "x", 5, 6)) {
      int overlaps = 0;
      for (const auto& other : second) {
        overlaps += candidate.timestamp() < other.timestamp() + other.duration() &&
                    other.timestamp() < candidate.timestamp() + candidate.duration();
      }
      if (overlaps <= 1) first.push_back(candidate);
    }
    const Events result = union_no_overlap(first, second);
    Events placed_firsts;
    for (std::size_t k = 0; k < result.size(); ++k) {
      if (k > 0) {
        EXPECT_LE(result[k - 1].timestamp(), result[k].timestamp()) << round;
      }
      if (result[k].data()["v"] == "x") placed_firsts.push_back(result[k]);
    }
    EXPECT_EQ(placed_firsts, first) << round;
    // Brute force over half-second samples: every instant covered by either input is covered by
    // the result, by a first event where one lies, and never by two result events at once.
    for (double t = 0.25; t < 120; t += 0.5) {
      const auto covers = [t](const hl_core::Event& e) {
        return seconds(e.timestamp()) < t && t < seconds(e.timestamp() + e.duration());
      };
      const bool in_first = std::any_of(first.begin(), first.end(), covers);
      const bool in_second = std::any_of(second.begin(), second.end(), covers);
      const auto count = std::count_if(result.begin(), result.end(), covers);
      EXPECT_EQ(count, (in_first || in_second) ? 1 : 0) << "round " << round << " t " << t;
    }
  }
}

}  // namespace
}  // namespace hl_transform
