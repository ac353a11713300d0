// The tray's menu as each hold makes it, and the mark that the icon carries while held.
#include "hl_notify/tray/tray.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "hl_notify/tray/held_mark.hpp"

namespace hl_notify {
namespace {

HoldLook snoozed(bool quiet_beneath, bool lifted) {
  HoldLook look;
  look.held = HoldState{HoldState::Kind::kSnoozed, Instant{}, "Snoozed until 14:30"};
  look.snoozed_until = Instant{};
  if (quiet_beneath) {
    look.quiet_until = Instant{};
    look.quiet_end = "23:30";
    look.quiet_lifted = lifted;
  }
  return look;
}

HoldLook quiet() {
  HoldLook look;
  look.held = HoldState{HoldState::Kind::kQuiet, Instant{}, "Quiet hours until 23:30"};
  look.quiet_until = Instant{};
  look.quiet_end = "23:30";
  return look;
}

HoldLook with_dnd(HoldLook look) {
  look.desktop.push_back(
      HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), "Do not disturb (dunst)"});
  return look;
}

HoldLook lifted() {
  HoldLook look;
  look.quiet_until = Instant{};
  look.quiet_end = "23:30";
  look.quiet_lifted = true;
  return look;
}

TEST(TrayMenu, EachHoldSaysWhatHoldsAndWhatAChoiceDoes) {
  using C = TrayChoice;
  const TrayEntry time_today{C::kTimeToday, "Time today"};
  const TrayEntry snooze_hour{C::kSnoozeHour, "Snooze 1 h"};
  const TrayEntry snooze_tomorrow{C::kSnoozeTomorrow, "Snooze until tomorrow"};
  const TrayEntry open{C::kOpenHourloom, "Open Hourloom"};
  const TrayEntry quit{C::kQuit, "Quit"};
  const struct {
    const char* what;
    HoldLook look;
    std::vector<TrayEntry> menu;
  } rows[] = {
      {"free", HoldLook{}, {time_today, snooze_hour, snooze_tomorrow, open, quit}},
      {"snoozed",
       snoozed(false, false),
       {time_today,
        {C::kHoldState, "Snoozed until 14:30", false},
        {C::kResume, "Resume notifications"},
        open,
        quit}},
      {"snoozed past quiet hours",
       snoozed(true, false),
       {time_today,
        {C::kHoldState, "Snoozed until 14:30", false},
        {C::kResume, "End the snooze (quiet hours until 23:30)"},
        open,
        quit}},
      {"snoozed in lifted quiet hours",
       snoozed(true, true),
       {time_today,
        {C::kHoldState, "Snoozed until 14:30", false},
        {C::kResume, "Resume notifications"},
        open,
        quit}},
      {"quiet hours",
       quiet(),
       {time_today,
        {C::kHoldState, "Quiet hours until 23:30", false},
        {C::kLiftQuietHours, "Notify during quiet hours until 23:30"},
        open,
        quit}},
      {"quiet hours lifted",
       lifted(),
       {time_today,
        {C::kHoldState, "Notifying during quiet hours until 23:30", false},
        snooze_hour,
        snooze_tomorrow,
        open,
        quit}},
      // The desktop's hold can only be said: it ends where it was set.
      {"do-not-disturb",
       with_dnd(HoldLook{}),
       {time_today,
        snooze_hour,
        snooze_tomorrow,
        {C::kHoldState, "Do not disturb (dunst)", false},
        open,
        quit}},
      {"do-not-disturb beneath a snooze",
       with_dnd(snoozed(false, false)),
       {time_today,
        {C::kHoldState, "Snoozed until 14:30", false},
        {C::kResume, "Resume notifications"},
        {C::kHoldState, "Do not disturb (dunst)", false},
        open,
        quit}},
  };
  for (const auto& row : rows) EXPECT_EQ(tray_menu(row.look), row.menu) << row.what;
}

TEST(TrayTooltip, EveryHoldHasItsLineBeforeTheDay) {
  StatusFacts facts;
  EXPECT_EQ(tray_tooltip(facts), "Hourloom");
  facts.hold = HoldState{HoldState::Kind::kSnoozed, Instant{}, "Snoozed until 14:30"};
  facts.also_held = {
      HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), "Do not disturb (GNOME)"}};
  EXPECT_EQ(tray_tooltip(facts), "Snoozed until 14:30\nDo not disturb (GNOME)\nHourloom");
  facts.hold = facts.also_held[0];
  facts.also_held.clear();
  EXPECT_EQ(tray_tooltip(facts), "Do not disturb (GNOME)\nHourloom");
}

// A 32-pixel icon of one opaque colour, in the layout of one system.
std::vector<std::uint8_t> plain_icon(PixelLayout layout, std::uint8_t alpha) {
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    pixels[at + layout.alpha] = alpha;
    pixels[at + layout.red] = 28;
    pixels[at + layout.green] = 94;
    pixels[at + layout.blue] = 110;
  }
  return pixels;
}

TEST(TrayIcon, TheHeldMarkSitsInTheLowerRightOnEitherSystemsPixels) {
  for (const std::uint8_t alpha : {255, 0}) {
    for (const PixelLayout layout : {kArgbBytes, kBgraBytes}) {
      std::vector<std::uint8_t> pixels = plain_icon(layout, alpha);
      draw_held_mark(pixels.data(), 32, 32, layout);
      const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(y * 32 + x) * 4];
        return std::vector<int>{p[layout.alpha], p[layout.red], p[layout.green], p[layout.blue]};
      };
      const std::string where =
          "alpha " + std::to_string(alpha) + ", layout red at " + std::to_string(layout.red);
      // The upper left is the icon's own; the disc is opaque sand; a pause bar is dark.
      EXPECT_EQ(pixel(4, 4), (std::vector<int>{alpha, 28, 94, 110})) << where;
      EXPECT_EQ(pixel(22, 29), (std::vector<int>{255, 232, 176, 75})) << where;
      EXPECT_EQ(pixel(19, 22), (std::vector<int>{255, 34, 34, 34})) << where;
      // Its edge is smooth: part disc, part icon (or part transparent).
      const int mixed = pixel(31, 22)[alpha == 255 ? 1 : 0];
      EXPECT_GT(mixed, alpha == 255 ? 28 : 0) << where;
      EXPECT_LT(mixed, alpha == 255 ? 232 : 255) << where;
    }
  }
}

}  // namespace
}  // namespace hl_notify
