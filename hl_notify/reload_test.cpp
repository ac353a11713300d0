// The settings read again under the loops' owner, on a virtual clock: what is applied, and
// what is said of a file that cannot be used.
#include "hl_notify/reload.hpp"

#include <gtest/gtest.h>

#include "hl_core/config.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/times.hpp"

namespace hl_notify {
namespace {

using std::chrono::minutes;

using hl_testsupport::at;

NotifySettings with(std::vector<CategoryAlert> alerts, std::vector<QuietRange> quiet = {},
                    std::optional<BreakSettings> breaks = std::nullopt, bool tray = true) {
  return {std::move(alerts), breaks, std::move(quiet), tray};
}

TEST(SettingsChanges, NamesWhatDiffers) {
  const CategoryAlert work("Work", {minutes(60)}, "Work", true);
  const BreakSettings breaks{minutes(50), minutes(5), minutes(10)};
  const NotifySettings base = with({work});
  const struct {
    const char* name;
    NotifySettings after;
    std::vector<std::string> changed;
  } rows[] = {
      {"the same", with({work}), {}},
      {"a new label", with({CategoryAlert("Work", {minutes(60)}, "Deep", true)}), {"alerts"}},
      {"another threshold", with({CategoryAlert("Work", {minutes(90)}, "Work", true)}), {"alerts"}},
      {"an alert more", with({work, CategoryAlert("All", {minutes(60)})}), {"alerts"}},
      {"quiet hours", with({work}, {{22 * 60, 7 * 60}}), {"quiet hours"}},
      {"break reminders on", with({work}, {}, breaks), {"break reminders"}},
      {"tray off, no alerts", with({}, {}, std::nullopt, false), {"alerts", "tray"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(settings_changes(base, row.after).names(), row.changed) << row.name;
    EXPECT_EQ(settings_changes(base, row.after).any(), !row.changed.empty()) << row.name;
  }
}

// Each row one save of the file: what reading it gives (a fault when `fault` is set), whether
// the running settings change, and the WARNING it leaves ("" for none).
TEST(SettingsReload, AppliesWhatChangedAndKeepsTheRunningSettingsForAFileItCannotUse) {
  const Instant start = at("2026-03-02T09:00:00Z");
  hl_core::VirtualClock clock(start, 0);  // stepped here, as its owner would
  hl_testsupport::LogCapture log;
  const CategoryAlert work("Work", {minutes(60)}, "Work", true);
  const CategoryAlert deep("Work", {minutes(60)}, "Deep", true);
  const std::string file = hl_core::config_file("hl-notify").string();
  const struct {
    const char* name;
    const char* fault;
    NotifySettings read;
    const char* running_label;  // the first alert's label in force after the save
    std::string warning;
  } rows[] = {
      {"unchanged", nullptr, with({work}), "Work", ""},
      {"a new label", nullptr, with({deep}), "Deep", ""},
      {"broken",
       "hl-notify.toml:2:9: invalid TOML",
       {},
       "Deep",
       "Settings not changed, the running ones stay: hl-notify.toml:2:9: invalid TOML"},
      {"the same fault saved again", "hl-notify.toml:2:9: invalid TOML", {}, "Deep", ""},
      {"another fault",
       "hl-notify.toml:5:1: invalid TOML",
       {},
       "Deep",
       "Settings not changed, the running ones stay: hl-notify.toml:5:1: invalid TOML"},
      {"mended, as it was", nullptr, with({deep}), "Deep",
       "The settings file can be used again: " + file},
      {"and a new label", nullptr, with({work}), "Work", ""},
  };
  const auto* row = &rows[0];
  int applied = 0;
  SettingsReload reload(
      clock, with({work}),
      [&](const NotifySettings& fresh, const SettingsChanges& changes) {
        ++applied;
        EXPECT_TRUE(changes.alerts);
        EXPECT_EQ(fresh.alerts.at(0).label, row->running_label);
      },
      [&]() -> NotifySettings {
        if (row->fault) throw hl_core::ConfigError(row->fault);
        return row->read;
      });
  int expected_applied = 0;
  std::string before = "Work";
  for (const auto& current : rows) {
    row = &current;
    log.clear();
    reload.changed();
    const Instant read_at = reload.step(clock.now());
    EXPECT_EQ(read_at, clock.now() + SettingsReload::kSettle) << row->name;
    EXPECT_EQ(reload.slack(), Duration::zero()) << row->name << ": settling, on time";
    EXPECT_EQ(reload.running().alerts.at(0).label, before)
        << row->name << ": not before it settled";
    clock.advance_to(read_at);
    EXPECT_EQ(reload.step(clock.now()), clock.now() + minutes(1)) << row->name << ": read";
    EXPECT_EQ(reload.slack(), minutes(1)) << row->name << ": idle, in another loop's round";
    EXPECT_EQ(reload.running().alerts.at(0).label, row->running_label) << row->name;
    if (row->running_label != before) ++expected_applied;
    before = row->running_label;
    EXPECT_EQ(applied, expected_applied) << row->name;
    const auto warnings = log.messages_after("[WARNING]: ");
    EXPECT_EQ(warnings, row->warning.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{row->warning})
        << row->name;
  }
}

}  // namespace
}  // namespace hl_notify
