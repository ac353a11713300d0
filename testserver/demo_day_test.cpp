#include "testserver/demo_day.hpp"

#include <gtest/gtest.h>

#include "hl_transform/classify.hpp"
#include "testsupport/times.hpp"

namespace hl_testserver {
namespace {

using hl_core::Instant;
using namespace std::chrono_literals;

using hl_testsupport::at;

TEST(DemoDay, CoversTheOffsetDayUpToNowInCategorisedBlocks) {
  struct Row {
    const char* now;
    const char* first;  // where the day's events begin
  };
  for (const Row& row : {Row{"2026-03-02T04:10:00Z", "2026-03-02T04:00:00Z"},
                         Row{"2026-03-02T03:59:00Z", "2026-03-01T19:59:00Z"},
                         Row{"2026-03-02T15:30:00Z", "2026-03-02T07:30:00Z"}}) {
    SCOPED_TRACE(row.now);
    Store store;
    seed_demo_day(store, "desk", at(row.now));
    const auto statuses = store.events_in_period("hl-watcher-afk_desk", at(row.first) - 24h,
                                                 at(row.now) + 24h);
    ASSERT_FALSE(statuses.empty());
    // The AFK events tile the span without gaps or overlaps.
    EXPECT_EQ(statuses.front().timestamp(), at(row.first));
    for (std::size_t i = 1; i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i].timestamp(), statuses[i - 1].timestamp() + statuses[i - 1].duration());
    }
    EXPECT_EQ(statuses.back().timestamp() + statuses.back().duration(), at(row.now));

    // By the rules the demo gives the server, which every query then uses.
    const auto setting = store.setting("classes");
    ASSERT_TRUE(setting);
    hl_transform::CategoryClasses classes;
    for (const auto& element : *setting) {
      classes.emplace_back(element["name"].get<std::vector<std::string>>(),
                           hl_transform::Rule(element["rule"]));
    }
    auto windows = store.events_in_period("hl-watcher-window_desk", at(row.first) - 24h,
                                          at(row.now) + 24h);
    ASSERT_FALSE(windows.empty());
    for (const auto& event : hl_transform::categorize(windows, classes)) {
      EXPECT_NE(event.data()["$category"], hl_core::Json::array({"Uncategorized"}))
          << event.data()["title"];
    }
  }
}

TEST(DemoDay, LeavesExistingBucketsAlone) {
  Store store;
  seed_demo_day(store, "desk", at("2026-03-02T12:00:00Z"));
  const auto seeded = store.count("hl-watcher-afk_desk", std::nullopt, std::nullopt);
  seed_demo_day(store, "desk", at("2026-03-02T13:00:00Z"));
  EXPECT_EQ(store.count("hl-watcher-afk_desk", std::nullopt, std::nullopt), seeded);
}

}  // namespace
}  // namespace hl_testserver
