#include "spanlet/spanlet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace spanlet {
namespace {

using namespace std::chrono_literals;

const Instant kZero = hl_core::DateTime::parse("2018-01-01T00:00:00Z").to_instant();

Spanlet span(double from, double to) {
  return Spanlet(kZero + std::chrono::round<Duration>(std::chrono::duration<double>(from)),
                 kZero + std::chrono::round<Duration>(std::chrono::duration<double>(to)));
}

std::string show(const std::optional<Spanlet>& s) { return s ? s->to_string() : "absent"; }

TEST(Spanlet, PairOperations) {
  const struct {
    Spanlet a, b;
    bool overlaps;
    std::optional<Spanlet> intersection;
    std::optional<Spanlet> gap;
    std::optional<Spanlet> hull;  // absent: union raises
  } rows[] = {
      {span(0, 10), span(10, 20), false, std::nullopt, std::nullopt, span(0, 20)},
      {span(10, 20), span(0, 10), false, std::nullopt, std::nullopt, span(0, 20)},
      {span(0, 10), span(10, 10), true, span(10, 10), std::nullopt, span(0, 10)},
      {span(5, 5), span(5, 5), true, span(5, 5), std::nullopt, span(5, 5)},
      {span(0, 10), span(5, 15), true, span(5, 10), std::nullopt, span(0, 15)},
      {span(5, 15), span(0, 10), true, span(5, 10), std::nullopt, span(0, 15)},
      {span(0, 5), span(7, 9), false, std::nullopt, span(5, 7), std::nullopt},
      {span(7, 9), span(0, 5), false, std::nullopt, span(5, 7), std::nullopt},
      {span(2, 8), span(0, 10), true, span(2, 8), std::nullopt, span(0, 10)},
      {span(0, 10), span(2, 8), true, span(2, 8), std::nullopt, span(0, 10)},
      {span(0, 10), span(0, 10), true, span(0, 10), std::nullopt, span(0, 10)},
  };
  for (const auto& row : rows) {
    const std::string name = row.a.to_string() + " with " + row.b.to_string();
    EXPECT_EQ(row.a.overlaps(row.b), row.overlaps) << name;
    EXPECT_EQ(row.a.intersects(row.b), row.overlaps) << name;
    EXPECT_EQ(show(row.a.intersection(row.b)), show(row.intersection)) << name;
    EXPECT_EQ(show(row.a.gap(row.b)), show(row.gap)) << name;
    if (row.hull) {
      EXPECT_EQ(row.a.union_(row.b), *row.hull) << name;
    } else {
      try {
        row.a.union_(row.b);
        ADD_FAILURE() << "no error for " << name;
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Spanlets must not have a gap if they are to be unioned");
      }
    }
  }
  EXPECT_TRUE(span(0, 10).adjacent(span(10, 20)));
  EXPECT_TRUE(span(10, 20).adjacent(span(0, 10)));
  EXPECT_FALSE(span(0, 10).adjacent(span(5, 20)));
}

TEST(Spanlet, ContainmentIsInclusive) {
  const Spanlet s = span(0, 10);
  EXPECT_TRUE(s.contains(kZero));
  EXPECT_TRUE(s.contains(kZero + 10s));
  EXPECT_FALSE(s.contains(kZero + 10001ms));
  EXPECT_FALSE(s.contains(kZero - 1us));
  EXPECT_TRUE(s.contains(s));
  EXPECT_TRUE(s.contains(span(10, 10)));
  EXPECT_FALSE(s.contains(span(5, 11)));
}

TEST(Spanlet, OrderEqualityTextAndReversal) {
  EXPECT_FALSE(span(0, 5) < span(0, 10));
  EXPECT_FALSE(span(0, 10) < span(0, 5));
  EXPECT_NE(span(0, 5), span(0, 10));
  EXPECT_EQ(span(0, 5), span(0, 5));
  EXPECT_TRUE(span(0, 5) < span(1, 2));

  std::vector<Spanlet> sorted = {span(3, 4), span(1, 9), span(1, 2)};
  std::stable_sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<Spanlet>{span(1, 9), span(1, 2), span(3, 4)}));

  EXPECT_EQ(span(0, 0.25).to_string(),
            "<Spanlet(start=2018-01-01 00:00:00+00:00, end=2018-01-01 00:00:00.250000+00:00)>");
  EXPECT_EQ(span(10, 5).duration(), -5s);
}

}  // namespace
}  // namespace spanlet
