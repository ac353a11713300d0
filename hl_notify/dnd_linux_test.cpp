// Do-not-disturb against the real services on a private bus: dunst's pause, and GNOME's key
// on a private dconf.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "hl_notify/dnd.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_compositor.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/notification_services.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_testsupport::eventually;

std::string held_text(DoNotDisturb& dnd) {
  const auto holds = dnd.holding();
  if (holds.empty()) return "";
  EXPECT_EQ(holds[0].kind, HoldState::Kind::kDoNotDisturb);
  return holds[0].text;
}

// Read when the service takes the name (before this source, or again after a restart), and
// followed through its signal; a service without the property, or mako's modes, is said once.
TEST(LinuxDoNotDisturb, DunstsPauseIsReadWhenItComesAndFollowed) {
  hl_testsupport::session_bus_for_tests();
  hl_testsupport::display_for_tests();
  hl_testsupport::LogCapture log;
  auto dunst = std::make_unique<hl_testsupport::Dunst>();
  dunst->set_paused(true);
  std::atomic<int> changes = 0;
  const auto dnd = do_not_disturb_of_this_session({}, [&] { ++changes; });
  const auto shows = [&](const std::string& text) {
    return eventually([&] { return held_text(*dnd) == text; }, std::chrono::seconds(20));
  };
  EXPECT_TRUE(shows("Do not disturb (dunst)"));
  EXPECT_TRUE(dnd->tells_changes());
  dunst->set_paused(false);
  EXPECT_TRUE(shows(""));
  dunst->set_paused(true);
  EXPECT_TRUE(shows("Do not disturb (dunst)"));
  EXPECT_GE(changes, 3);
  // Gone while paused (a crash): nothing holds; the next one starts unpaused.
  dunst.reset();
  EXPECT_TRUE(shows(""));
  dunst = std::make_unique<hl_testsupport::Dunst>();
  EXPECT_TRUE(shows(""));
  dunst->set_paused(true);
  EXPECT_TRUE(shows("Do not disturb (dunst)"));
  dunst->set_paused(false);
  EXPECT_TRUE(shows(""));
  for (int k = 0; k < 5; ++k) held_text(*dnd);
  // Once for each of the two services, however often it was asked.
  EXPECT_EQ(log.count("[DEBUG]: No org.freedesktop.Notifications Inhibited on the notification "
                      "service"),
            2);
  EXPECT_EQ(log.count("[DEBUG]: No mako modes on the notification service"), 2);
}

// mako tells no change of its modes: they are asked at each look, and only of mako.
TEST(LinuxDoNotDisturb, MakosModeIsAskedAtEachLook) {
  if (!std::filesystem::exists("/usr/bin/mako")) GTEST_SKIP() << "mako is not installed";
  auto& bus = hl_testsupport::session_bus_for_tests();
  hl_testsupport::HeadlessCompositor compositor;
  const auto mako =
      compositor.start_client({"/usr/bin/mako"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(
      eventually([] { return hl_testsupport::bus_name_owned("org.freedesktop.Notifications"); },
                 std::chrono::seconds(20), std::chrono::milliseconds(50)));
  const auto set_modes = [](const std::string& modes) {
    hl_testsupport::run_command(
        "/usr/bin/gdbus",
        {"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
         "/fr/emersion/Mako", "--method", "fr.emersion.Mako.SetModes", modes});
  };
  const auto dnd = do_not_disturb_of_this_session({}, [] {});
  const auto away = do_not_disturb_of_this_session({true, "away"}, [] {});
  set_modes("['do-not-disturb']");
  EXPECT_TRUE(
      eventually([&] { return held_text(*dnd) == "Do not disturb (mako mode do-not-disturb)"; },
                 std::chrono::seconds(20)));
  EXPECT_FALSE(dnd->tells_changes()) << "its end must be asked for";
  EXPECT_EQ(held_text(*away), "") << "another mode";
  set_modes("['default', 'away']");
  EXPECT_EQ(held_text(*dnd), "") << "asked again, not remembered";
  EXPECT_TRUE(dnd->tells_changes());
  EXPECT_EQ(held_text(*away), "Do not disturb (mako mode away)");
  set_modes("['default']");
}

// GNOME's key on a private dconf: its writer on the test's bus, no GNOME running.
TEST(LinuxDoNotDisturb, GnomesBannersKeyIsFollowed) {
  hl_testsupport::session_bus_for_tests();
  const hl_testsupport::ScopedEnvironment dconf(
      std::map<std::string, std::optional<std::string>>{{"GSETTINGS_BACKEND", "dconf"}});
  hl_testsupport::DconfWriter writer;
  const auto set_banners = [](bool show) {
    hl_testsupport::run_command("/usr/bin/gsettings", {"set", "org.gnome.desktop.notifications",
                                                       "show-banners", show ? "true" : "false"});
  };
  set_banners(false);
  std::atomic<int> changes = 0;
  const auto dnd = do_not_disturb_of_this_session({}, [&] { ++changes; });
  EXPECT_EQ(held_text(*dnd), "Do not disturb (GNOME)") << "read at the start";
  set_banners(true);
  EXPECT_TRUE(eventually([&] { return held_text(*dnd).empty(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(eventually([&] { return changes >= 1; }, std::chrono::seconds(20)));
  set_banners(false);
  EXPECT_TRUE(eventually([&] { return held_text(*dnd) == "Do not disturb (GNOME)"; },
                         std::chrono::seconds(20)));
  EXPECT_GE(changes, 2);
  set_banners(true);
}

// Without the schema GSettings is never asked (it would end the program): one DEBUG line.
TEST(LinuxDoNotDisturb, NoGnomeSchemaIsNoGnomeHold) {
  hl_testsupport::session_bus_for_tests();
  const hl_testsupport::ScopedEnvironment no_schemas(
      {{"GSETTINGS_SCHEMA_DIR", "/nonexistent"}, {"XDG_DATA_DIRS", "/nonexistent"}});
  hl_testsupport::LogCapture log;
  const auto dnd = do_not_disturb_of_this_session({}, [] {});
  EXPECT_EQ(held_text(*dnd), "");
  EXPECT_EQ(log.count("[DEBUG]: No GNOME do-not-disturb: the schema "
                      "org.gnome.desktop.notifications is not installed"),
            1);
}

}  // namespace
}  // namespace hl_notify
