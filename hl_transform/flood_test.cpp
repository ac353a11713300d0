/*
 * Runs flood on short labelled sequences and checks both the resulting events, written as text
 * such as [0,12]A, and the warnings it logs. The first test is a table with a rule or edge case
 * per row: who takes a hole, fusion, the limits of the pulse time and of the overlap trim, and odd
 * input. The second counts warnings over two calls that share one log capture.
 */
#include "hl_transform/flood.hpp"

#include <gtest/gtest.h>

#include "testsupport/events.hpp"
#include "testsupport/log_capture.hpp"

namespace hl_transform {
namespace {

using hl_testsupport::describe;
using hl_testsupport::span_event;
using Strings = std::vector<std::string>;

// Both stop before the number, so they count messages whatever the overlap; the full texts are put
// together in the loop.
const char* const kSafe = "Gap was of negative duration but could be safely merged (";
const char* const kUnsafe = "Gap was of negative duration and could NOT be safely merged (";

// Rows at a limit show which side it belongs to. With pulse time 5, a hole of 5 s is filled and
// one of 6 s is not; an overlap of exactly 0.1 s is neither trimmed nor reported. In the row with
// two unsafe overlaps, of 5 s and 1 s, only the first is logged.
TEST(Flood, Rules) {
  const struct {
    const char* name;
    Events input;
    double pulsetime;
    Strings expected;
    // The defaults let rows that expect no warning leave both texts out.
    std::string safe_warning = "";  // the number in it, or "" for none
    std::string unsafe_warning = "";
  } rows[] = {
      {"longer e1 takes the hole", {span_event(0, 10, "A"), span_event(12, 14, "B")}, 5,
       {"[0,12]A", "[12,14]B"}},
      {"longer e2 takes the hole", {span_event(0, 2, "A"), span_event(4, 14, "B")}, 5,
       {"[0,2]A", "[2,14]B"}},
      {"equal lengths: e1", {span_event(0, 2, "A"), span_event(4, 6, "B")}, 5,
       {"[0,4]A", "[4,6]B"}},
      {"fuse, e1 longer", {span_event(0, 10, "A"), span_event(12, 14, "A")}, 5, {"[0,14]A"}},
      {"fuse, e2 longer", {span_event(0, 2, "A"), span_event(4, 14, "A")}, 5, {"[0,14]A"}},
      {"hole of exactly pulsetime", {span_event(0, 2, "A"), span_event(7, 14, "B")}, 5,
       {"[0,2]A", "[2,14]B"}},
      {"hole beyond pulsetime", {span_event(0, 2, "A"), span_event(8, 14, "B")}, 5,
       {"[0,2]A", "[8,14]B"}},
      {"fused then adjacent",
       {span_event(0, 10, "A"), span_event(12, 14, "A"), span_event(16, 20, "A")}, 5,
       {"[0,14]A", "[14,20]A"}},
      {"hole after fusion to the shorter",
       {span_event(0, 10, "A"), span_event(11, 12, "A"), span_event(14, 15, "B")}, 5,
       {"[0,12]A", "[12,15]B"}},
      {"safe merge of overlap", {span_event(0, 10, "A"), span_event(5, 12, "A")}, 5,
       {"[0,12]A"}, "-5.0"},
      {"unsafe overlap warned once",
       {span_event(0, 10, "A"), span_event(5, 12, "B"), span_event(11, 13, "C")}, 5,
       {"[0,10]A", "[5,12]B", "[11,13]C"}, "", "-5.0"},
      {"small overlap trimmed off e1", {span_event(0, 10, "A"), span_event(9.95, 11.95, "B")}, 5,
       {"[0,9.95]A", "[9.95,11.95]B"}},
      {"small overlap trimmed off e2", {span_event(0, 1, "A"), span_event(0.95, 5.95, "B")}, 5,
       {"[0,1]A", "[1,5.95]B"}},
      {"overlap of exactly 0.1", {span_event(0, 1, "A"), span_event(0.9, 5.9, "B")}, 5,
       {"[0,1]A", "[0.9,5.9]B"}},
      {"two points fuse", {span_event(0, 0, "A"), span_event(1, 1, "A")}, 5, {"[0,1]A"}},
      {"unsorted input", {span_event(12, 14, "B"), span_event(0, 10, "A")}, 5,
       {"[0,12]A", "[12,14]B"}},
      {"zero and negative durations dropped",
       {span_event(0, 0, "A"), span_event(100, 99, "B"), span_event(200, 201, "C")}, 5,
       {"[200,201]C"}},
      {"pulse 0 leaves holes", {span_event(0, 1, "A"), span_event(1.5, 2, "B")}, 0,
       {"[0,1]A", "[1.5,2]B"}},
      {"tiny overlap in exponent form", {span_event(0, 1.000001, "A"), span_event(1, 2, "A")}, 5,
       {"[0,2]A"}, "-1e-06"},
      {"empty", {}, 5, {}},
      {"one event", {span_event(3, 4, "A")}, 5, {"[3,4]A"}},
  };
  for (const auto& row : rows) {
    // Set up anew for each row, so that warnings from earlier rows don't count.
    hl_testsupport::LogCapture log;
    const Events before = row.input;
    EXPECT_EQ(describe(flood(row.input, row.pulsetime)), row.expected) << row.name;
    EXPECT_EQ(describe(row.input), describe(before)) << row.name << ": caller's events changed";
    EXPECT_EQ(log.count(kSafe), row.safe_warning.empty() ? 0 : 1) << row.name;
    EXPECT_EQ(log.count(kUnsafe), row.unsafe_warning.empty() ? 0 : 1) << row.name;
    if (!row.safe_warning.empty()) {
      // The number is checked as text, so its form matters: a whole value reads -5.0 and one
      // microsecond -1e-06.
      EXPECT_EQ(log.count(kSafe + row.safe_warning + "s). This message will only show once per "
                                                     "batch."),
                1)
          << row.name;
    }
    if (!row.unsafe_warning.empty()) {
      EXPECT_EQ(log.count(kUnsafe + row.unsafe_warning +
                          "s). This warning will only show once per batch."),
                1)
          << row.name;
    }
  }
}

TEST(Flood, SafeMergeWarnsOncePerCall) {
  hl_testsupport::LogCapture log;
  const Events events = {span_event(0, 10, "A"), span_event(5, 12, "A"), span_event(11, 20, "A"),
                         span_event(30, 31, "B"), span_event(30.5, 40, "B")};
  // The fused event ends at 12; the next overlap fuses from there on.
  EXPECT_EQ(describe(flood(events)), (Strings{"[0,12]A", "[11,20]A", "[30,40]B"}));
  // Three overlaps were fused, of 5, 1 and 0.5 s, but a single message appeared.
  EXPECT_EQ(log.count(kSafe), 1);
  flood(events);
  // The capture adds up over calls while the flags start afresh in each, hence a second message.
  EXPECT_EQ(log.count(kSafe), 2);
}

}  // namespace
}  // namespace hl_transform
