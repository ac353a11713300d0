#include "hl_notify/window_hold.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "hl_notify/hold.hpp"

namespace hl_notify {
namespace {

TEST(AppListed, TheWholeNameOrItsStemWithoutExeIgnoringCase) {
  const std::vector<std::string> apps{"zoom", "OBS", "Teams.exe"};
  const struct {
    const char* app;
    bool listed;
  } rows[] = {
      {"zoom", true},          {"Zoom", true},         {"zoom.exe", true},  {"ZOOM.EXE", true},
      {"obs", true},           {"obs64.exe", false},   {"Teams.exe", true}, {"teams", false},
      {"zoomer", false},       {"us.zoom.xos", false}, {"", false},         {".exe", false},
      {"zoom.exe.exe", false},
  };
  for (const auto& row : rows) EXPECT_EQ(app_listed(row.app, apps), row.listed) << row.app;
  EXPECT_FALSE(app_listed("zoom", {})) << "none listed";
  EXPECT_FALSE(app_listed("", {""})) << "an empty entry names nothing";
}

TEST(WindowHoldFile, TheStatusReadsEveryHoldOfTheActiveWindow) {
  const auto file = std::filesystem::temp_directory_path() / "hl_notify_window_hold_test.json";
  const std::vector<HoldState> holds{
      {HoldState::Kind::kFullscreen, Instant::max(), "Fullscreen window (mpv)"},
      {HoldState::Kind::kPresentation, Instant::max(), "Presentation (zoom)"}};
  write_desktop_holds(file, holds);
  EXPECT_EQ(DesktopHoldFile(file).holding(), holds);
  EXPECT_EQ(hold_name(HoldState::Kind::kFullscreen), "fullscreen");
  EXPECT_EQ(hold_name(HoldState::Kind::kPresentation), "presentation");
  write_desktop_holds(file, {});
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WindowHold, WithoutASourceHoldsNothingAndNeedsNoAsking) {
  WindowHold hold(WindowHoldSettings{}, nullptr);
  EXPECT_TRUE(hold.holding().empty());
  EXPECT_TRUE(hold.tells_changes());
}

}  // namespace
}  // namespace hl_notify
