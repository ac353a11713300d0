// The hold as the running service, the tray and `hl-notify snooze` read it: a snooze and quiet
// hours that both hold, quiet hours lifted until their end, and the snooze file of each.
#include "hl_notify/hold.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "hl_core/files.hpp"
#include "hl_core/json.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/times.hpp"

namespace hl_notify {
namespace {

using hl_testsupport::at;

// Quiet hours and snoozes are in the user's wall-clock time: UTC+1 all year here.
class HoldInZone : public ::testing::Test {
 protected:
  void SetUp() override {
    tzset();
    std::filesystem::remove(file);
  }
  void TearDown() override {
    std::filesystem::remove(file);
    zone.reset();
    tzset();
  }

  std::unique_ptr<hl_testsupport::ScopedEnvironment> zone =
      std::make_unique<hl_testsupport::ScopedEnvironment>(
          std::map<std::string, std::optional<std::string>>{{"TZ", std::string("CET-1")}});
  std::filesystem::path file = snooze_file(true);
};

std::optional<Instant> instant(const char* utc) {
  if (utc == nullptr) return std::nullopt;
  return at(utc);
}

TEST_F(HoldInZone, WhatHoldsWhatLiftsAndWhenItChanges) {
  Hold hold({*parse_quiet_range("22:00-07:00")}, file);
  const struct {
    const char* now;
    const char* snoozed;
    const char* lifted;
    const char* line;  // as `hl-notify snooze` prints it
    const char* held;  // the hold's own text, as the service logs it and the tooltip shows it
    const char* next_change;
  } rows[] = {
      // 21:00 local: nothing holds until the quiet hours begin at 22:00.
      {"2026-12-16T20:00:00Z", nullptr, nullptr, "Not snoozed", "", "2026-12-16T21:00:00Z"},
      {"2026-12-16T21:30:00Z", nullptr, nullptr, "Quiet hours until tomorrow 07:00",
       "Quiet hours until tomorrow 07:00", "2026-12-17T06:00:00Z"},
      // A snooze within the quiet hours holds nothing that they do not: they lead.
      {"2026-12-16T21:30:00Z", "2026-12-16T21:40:00Z", nullptr,
       "Snoozed until 22:40, within quiet hours until tomorrow 07:00",
       "Quiet hours until tomorrow 07:00", "2026-12-16T21:40:00Z"},
      {"2026-12-16T21:30:00Z", "2026-12-17T06:00:00Z", nullptr, "Quiet hours until tomorrow 07:00",
       "Quiet hours until tomorrow 07:00", "2026-12-17T06:00:00Z"},
      // One that outlasts them leads.
      {"2026-12-16T21:30:00Z", "2026-12-17T07:30:00Z", nullptr, "Snoozed until tomorrow 08:30",
       "Snoozed until tomorrow 08:30", "2026-12-17T06:00:00Z"},
      // Lifted: nothing holds until they end, but a snooze still does.
      {"2026-12-16T21:30:00Z", nullptr, "2026-12-17T06:00:00Z",
       "Not snoozed; notifying during quiet hours until tomorrow 07:00", "",
       "2026-12-17T06:00:00Z"},
      {"2026-12-16T21:30:00Z", "2026-12-16T22:00:00Z", "2026-12-17T06:00:00Z",
       "Snoozed until 23:00", "Snoozed until 23:00", "2026-12-16T22:00:00Z"},
      // A lift of last night's quiet hours lifts none of tonight's.
      {"2026-12-16T21:30:00Z", nullptr, "2026-12-16T06:00:00Z", "Quiet hours until tomorrow 07:00",
       "Quiet hours until tomorrow 07:00", "2026-12-17T06:00:00Z"},
      {"2026-12-17T08:00:00Z", "2026-12-17T09:00:00Z", nullptr, "Snoozed until 10:00",
       "Snoozed until 10:00", "2026-12-17T09:00:00Z"},
      // An ended snooze holds nothing.
      {"2026-12-17T08:00:00Z", "2026-12-17T07:00:00Z", nullptr, "Not snoozed", "",
       "2026-12-17T21:00:00Z"},
  };
  for (const auto& row : rows) {
    write_snooze_state(file, {instant(row.snoozed), instant(row.lifted)});
    const Instant now = at(row.now);
    const HoldLook look = hold.look(now);
    const std::string where = std::string(row.now) + " snoozed " +
                              (row.snoozed ? row.snoozed : "-") + " lifted " +
                              (row.lifted ? row.lifted : "-");
    EXPECT_EQ(hold_line(look, now), row.line) << where;
    EXPECT_EQ(look.held ? look.held->text : "", row.held) << where;
    EXPECT_EQ(look.next_change, at(row.next_change)) << where;
    EXPECT_EQ(hold.at(now).has_value(), look.held.has_value()) << where;
  }
}

TEST_F(HoldInZone, TheSnoozeFileKeepsBothAndGoesWhenEmpty) {
  const Instant snooze_end = at("2026-12-16T21:40:00Z");
  const Instant quiet_end = at("2026-12-17T06:00:00Z");
  const auto keys = [&] {
    const hl_core::Json json = hl_core::parse_json(hl_core::read_file(file));
    std::vector<std::string> names;
    for (const auto& [key, value] : json.items()) names.push_back(key);
    return names;
  };
  // A file of an earlier version, with only the snooze, reads as before.
  std::ofstream(file) << "{\"until\": \"2026-12-16T21:40:00+00:00\"}\n";
  EXPECT_EQ(read_snooze(file), snooze_end);
  EXPECT_EQ(read_snooze_state(file), (SnoozeState{snooze_end, std::nullopt}));

  // Lifting the quiet hours ends a snooze that ends before them, and keeps one that does not.
  lift_quiet_hours(file, quiet_end);
  EXPECT_EQ(read_snooze_state(file), (SnoozeState{std::nullopt, quiet_end}));
  EXPECT_EQ(keys(), (std::vector<std::string>{"quiet_hours_lifted_until"}));
  EXPECT_EQ(read_snooze(file), std::nullopt);
  write_snooze(file, at("2026-12-17T07:00:00Z"));
  lift_quiet_hours(file, quiet_end);
  EXPECT_EQ(read_snooze_state(file), (SnoozeState{at("2026-12-17T07:00:00Z"), quiet_end}));

  // A snooze ended keeps the lift; the file goes with the last of them.
  write_snooze(file, std::nullopt);
  EXPECT_EQ(read_snooze_state(file), (SnoozeState{std::nullopt, quiet_end}));
  write_snooze_state(file, {});
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(read_snooze_state(file), SnoozeState{});

  // A damaged file is replaced by what is written, and is an error to read.
  for (const char* damaged : {"[1]", "{\"quiet_hours_lifted_until\": true}", "{"}) {
    std::ofstream(file) << damaged;
    EXPECT_THROW(read_snooze_state(file), std::runtime_error) << damaged;
    lift_quiet_hours(file, quiet_end);
    EXPECT_EQ(read_snooze_state(file), (SnoozeState{std::nullopt, quiet_end})) << damaged;
  }
}

}  // namespace
}  // namespace hl_notify
