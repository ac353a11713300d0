// The shell's notification state as do-not-disturb. Wine's SHQueryUserNotificationState always
// answers "accepts notifications", so the states are fed through the backend's query.
#include "hl_notify/dnd_windows.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

namespace hl_notify {
namespace {

TEST(WindowsDoNotDisturb, WhatEachStateOfTheShellHolds) {
  const struct {
    int state;
    const char* held;  // empty: shown
  } rows[] = {
      {QUNS_NOT_PRESENT, ""},  // locked or away: the break rules see the idleness
      {QUNS_BUSY, "Do not disturb (a full-screen program)"},
      {QUNS_RUNNING_D3D_FULL_SCREEN, "Do not disturb (a full-screen Direct3D program)"},
      {QUNS_PRESENTATION_MODE, "Do not disturb (presentation mode)"},
      {QUNS_ACCEPTS_NOTIFICATIONS, ""},
      {QUNS_QUIET_TIME, "Do not disturb (quiet time)"},
      {QUNS_APP, ""},
      {0, ""},
      {99, ""},
  };
  for (const auto& row : rows) {
    int answer = row.state;
    DoNotDisturb dnd([&] {
      std::vector<std::unique_ptr<DndBackend>> backends;
      backends.push_back(make_shell_dnd([&]() -> std::optional<int> { return answer; }));
      return backends;
    }());
    const auto holds = dnd.holding();
    EXPECT_EQ(holds.empty() ? "" : holds[0].text, row.held) << row.state;
    // What holds is asked again at each look: Windows tells no change.
    EXPECT_EQ(dnd.tells_changes(), holds.empty()) << row.state;
    // Asked at each look: a state that changes shows at the next.
    answer = QUNS_ACCEPTS_NOTIFICATIONS;
    EXPECT_TRUE(dnd.holding().empty()) << row.state;
  }
  DoNotDisturb unreadable([] {
    std::vector<std::unique_ptr<DndBackend>> backends;
    backends.push_back(make_shell_dnd([]() -> std::optional<int> { return std::nullopt; }));
    return backends;
  }());
  EXPECT_TRUE(unreadable.holding().empty());
}

// The system's own answer, through the source of this session: under Wine, nothing holds.
TEST(WindowsDoNotDisturb, TheSystemsStateIsAskedWhenDue) {
  QUERY_USER_NOTIFICATION_STATE state;
  ASSERT_TRUE(SUCCEEDED(SHQueryUserNotificationState(&state)));
  const auto dnd = do_not_disturb_of_this_session({}, [] {});
  const auto expected = notification_state_hold(static_cast<int>(state));
  const auto holds = dnd->holding();
  EXPECT_EQ(holds.empty() ? "" : holds[0].text, expected.value_or(""));
}

}  // namespace
}  // namespace hl_notify
