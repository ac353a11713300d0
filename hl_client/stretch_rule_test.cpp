#include "hl_client/stretch_rule.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testsupport/events.hpp"

namespace hl_client {
namespace {

using hl_testsupport::at_seconds;
using hl_testsupport::span_event;

// One bucket's history, then the move for its pending heartbeat. The stretch of "A" was
// committed up to 10 s in every row that has a history.
TEST(StretchRule, Moves) {
  const auto commit_a = [](StretchRule& rule) { rule.committed("b", span_event(0, 10, "A")); };
  const struct {
    const char* name;
    std::function<void(StretchRule&)> history;
    double to;  // the pending heartbeat: [5, to] of "A" unless `label` says otherwise
    bool refused = false;
    StretchMove expected = StretchMove::kKeep;
    double interval = 10;
    const char* label = "A";
  } rows[] = {
      {"shorter than the commit interval stays pending", {}, 14.9},
      {"the bucket's first heartbeat is committed", {}, 15, false, StretchMove::kCommit},
      {"a change of data is committed", commit_a, 15, false, StretchMove::kCommit, 10, "B"},
      {"an unchanged stretch waits for its minute", commit_a, 69.9},
      {"after a minute it is offered to the sender", commit_a, 70, false, StretchMove::kHandOver},
      {"a commit interval above a minute is waited for as well", commit_a, 128, false,
       StretchMove::kKeep, 120},
      {"refused before three minutes since the last note: kept", commit_a, 189.9, true},
      {"refused at three minutes: noted", commit_a, 190, true, StretchMove::kNote},
      {"just noted: kept",
       [&](StretchRule& rule) {
         commit_a(rule);
         rule.noted("b", at_seconds(190), true);
       },
       190, true},
      {"the note failed, under five minutes of growth: kept",
       [&](StretchRule& rule) {
         commit_a(rule);
         rule.noted("b", at_seconds(190), false);
       },
       309.9, true},
      {"the note failed, five minutes of growth: committed",
       [&](StretchRule& rule) {
         commit_a(rule);
         rule.noted("b", at_seconds(190), false);
       },
       310, true, StretchMove::kCommit},
      {"the note failed, and three minutes later it is tried again",
       [&](StretchRule& rule) {
         commit_a(rule);
         rule.noted("b", at_seconds(130), false);
       },
       310, true, StretchMove::kNote},
      {"handed over: the next minute counts from there",
       [&](StretchRule& rule) {
         commit_a(rule);
         rule.handed_over("b", at_seconds(70));
       },
       129.9},
      {"another bucket's commit is not this one's",
       [](StretchRule& rule) { rule.committed("other", span_event(0, 10, "A")); }, 70, false,
       StretchMove::kCommit},
  };
  for (const auto& row : rows) {
    StretchRule rule;
    if (row.history) row.history(rule);
    EXPECT_EQ(rule.step("b", span_event(5, row.to, row.label), row.interval, row.refused),
              row.expected)
        << row.name;
  }
}

// What starts a state (committed at once) and what the file holds already (not committed
// again), after a history of bucket "b".
TEST(StretchRule, StatesAndWhatIsHeld) {
  const struct {
    const char* name;
    std::function<void(StretchRule&)> history;
    hl_core::Event event;
    bool starts_state;
    bool holds;
  } rows[] = {
      {"the bucket's first", {}, span_event(0, 0, "A"), true, false},
      {"another bucket's commit is not this one's",
       [](StretchRule& rule) { rule.committed("other", span_event(0, 0, "A")); },
       span_event(0, 0, "A"), true, false},
      {"just committed", [](StretchRule& rule) { rule.committed("b", span_event(0, 0, "A")); },
       span_event(0, 0, "A"), false, true},
      {"grown since", [](StretchRule& rule) { rule.committed("b", span_event(0, 0, "A")); },
       span_event(0, 5, "A"), false, false},
      {"other data", [](StretchRule& rule) { rule.committed("b", span_event(0, 0, "A")); },
       span_event(0, 0, "B"), true, false},
      {"handed over since: the server's event may end elsewhere",
       [](StretchRule& rule) {
         rule.committed("b", span_event(0, 0, "A"));
         rule.handed_over("b", at_seconds(0));
       },
       span_event(0, 0, "A"), false, false},
  };
  for (const auto& row : rows) {
    StretchRule rule;
    if (row.history) row.history(rule);
    EXPECT_EQ(rule.starts_state("b", row.event.data()), row.starts_state) << row.name;
    EXPECT_EQ(rule.holds("b", row.event), row.holds) << row.name;
  }
}

}  // namespace
}  // namespace hl_client
