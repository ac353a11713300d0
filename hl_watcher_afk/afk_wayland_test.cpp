// The AFK watcher in Wayland sessions: GNOME's idle monitor (a stand-in on a private bus, and a
// real GNOME Shell without a screen) and the compositor's idle notifications (sway without a
// screen, typed into by wtype), through the program against the stand-in server.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "hl_client/client.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_compositor.hpp"
#include "testsupport/headless_gnome.hpp"
#include "testsupport/idle_monitor.hpp"
#include "testsupport/process.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/wait.hpp"

namespace hl_watcher_afk {
namespace {

using hl_testsupport::Process;
using namespace std::chrono_literals;

class WaylandAfkProgram : public ::testing::Test {
 protected:
  void SetUp() override { hl_testsupport::point_client_config_at(server.port()); }

  // The statuses on the server, oldest first, with repeats folded. Zero-length events are
  // left out: a stop right after a switch can leave one.
  std::vector<std::string> statuses() {
    hl_client::HourloomClient reader("afk-reader", true, "127.0.0.1",
                                     std::to_string(server.port()));
    std::vector<std::string> folded;
    auto list = reader.get_events("hl-watcher-afk_" + hl_client::machine_hostname());
    std::reverse(list.begin(), list.end());
    for (const auto& event : list) {
      if (event.duration() == hl_core::Duration::zero()) continue;
      const std::string status = event.data()["status"];
      if (folded.empty() || folded.back() != status) folded.push_back(status);
    }
    return folded;
  }

  static Process start_watcher() {
    return Process(HL_WATCHER_AFK_PATH,
                   {"--testing", "--verbose", "--timeout", "2", "--poll-time", "0.5"});
  }

  hl_testsupport::TestServer server;
};

TEST_F(WaylandAfkProgram, GnomeSessionReadsTheIdleMonitor) {
  hl_testsupport::GnomeIdleMonitorService monitor(
      hl_testsupport::session_bus_for_tests().address());
  const hl_testsupport::ScopedEnvironment session({{"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
                                                   {"WAYLAND_DISPLAY", "wayland-0"},
                                                   {"DISPLAY", std::nullopt}});
  const auto type_for = [&monitor](std::chrono::milliseconds span) {
    for (auto done = 0ms; done < span; done += 250ms) {
      monitor.set_idle_ms(0);
      std::this_thread::sleep_for(250ms);
    }
  };
  Process watcher = start_watcher();
  type_for(2500ms);
  std::this_thread::sleep_for(3s);  // idle: AFK after 2 s
  monitor.vanish();
  std::this_thread::sleep_for(1500ms);
  monitor.set_idle_ms(0);
  monitor.appear();
  type_for(2s);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(statuses(), (std::vector<std::string>{"not-afk", "afk", "not-afk"}))
      << result.stderr_text;
  for (const char* line : {"[INFO ]: Idle time source: Wayland session, GNOME idle monitor",
                           "[INFO ]: Became AFK", "[INFO ]: No longer AFK",
                           "[WARNING]: The GNOME idle monitor does not answer",
                           "[INFO ]: The GNOME idle monitor answers again"}) {
    EXPECT_NE(result.stderr_text.find(line), std::string::npos) << line << "\n"
                                                                << result.stderr_text;
  }
}

// The real monitor, with input from the Shell's virtual pointer.
TEST_F(WaylandAfkProgram, GnomeShellsOwnIdleMonitorGivesTheTransitions) {
  hl_testsupport::HeadlessGnome gnome(hl_testsupport::session_bus_for_tests().address(), {});
  const hl_testsupport::ScopedEnvironment session({{"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                   {"WAYLAND_DISPLAY", gnome.wayland_display()},
                                                   {"DISPLAY", std::nullopt}});
  Process watcher = start_watcher();
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: Idle time source: "));
  for (int k = 0; k < 5; ++k) {
    gnome.move_pointer();
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: Became AFK"));  // idle: AFK after 2 s
  gnome.move_pointer();
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: No longer AFK"));
  // Committed within the client's commit interval; the user stays meanwhile.
  hl_testsupport::eventually(
      [&] {
        if (statuses().size() >= 3) return true;
        gnome.move_pointer();
        return false;
      },
      20s, 500ms);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(statuses(), (std::vector<std::string>{"not-afk", "afk", "not-afk"}))
      << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("[INFO ]: Idle time source: Wayland session, GNOME idle "
                                    "monitor"),
            std::string::npos)
      << result.stderr_text;
}

TEST_F(WaylandAfkProgram, CompositorIdleNotificationsGiveTheSecondsAndTheTransitions) {
  hl_testsupport::HeadlessCompositor sway;
  const hl_testsupport::ScopedEnvironment session({{"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_CURRENT_DESKTOP", "sway"},
                                                   {"WAYLAND_DISPLAY", sway.socket()},
                                                   {"DISPLAY", std::nullopt}});
  Process watcher = start_watcher();
  // Each step waits for the watcher to say what it saw, not for a time: on a loaded machine
  // its polls come late.
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: Idle time source: "));
  for (int k = 0; k < 5; ++k) {
    sway.type("hello");
    std::this_thread::sleep_for(500ms);
  }
  const auto typed = hl_core::now() - 500ms;
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: Became AFK"));  // idle: AFK after 2 s
  std::this_thread::sleep_for(1s);
  sway.type("again");
  ASSERT_TRUE(watcher.wait_for_error_text("[INFO ]: No longer AFK"));
  // The last state is committed within the client's commit interval, while the watcher goes on
  // polling; a stop before that keeps it in the queue file for the next run, where this test
  // would not count it. The user stays, so that it is not AFK again meanwhile.
  hl_testsupport::eventually(
      [&] {
        if (statuses().size() >= 3) return true;
        sway.type("x");
        return false;
      },
      20s, 500ms);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(statuses(), (std::vector<std::string>{"not-afk", "afk", "not-afk"}))
      << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("[INFO ]: Idle time source: Wayland session, idle "
                                    "notification protocol (org_kde_kwin_idle)"),
            std::string::npos)
      << result.stderr_text;
  // The AFK event begins where the typing was, to within the notification's timeout and a
  // poll.
  hl_client::HourloomClient reader("afk-reader", true, "127.0.0.1",
                                   std::to_string(server.port()));
  for (const auto& event : reader.get_events("hl-watcher-afk_" + hl_client::machine_hostname())) {
    if (event.data()["status"] == "afk") {
      EXPECT_LE(std::chrono::abs(event.timestamp() - typed), 1500ms);
      EXPECT_GE(event.duration(), 3s);
    }
  }
}

TEST_F(WaylandAfkProgram, WithoutAnIdleSourceItSaysSoAndSendsNothing) {
  const hl_testsupport::ScopedEnvironment session({{"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_CURRENT_DESKTOP", "KDE"},
                                                   {"WAYLAND_DISPLAY", "/nonexistent/wayland-9"},
                                                   {"DISPLAY", std::nullopt}});
  Process watcher = start_watcher();
  std::this_thread::sleep_for(3s);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(statuses(), std::vector<std::string>{});
  EXPECT_NE(result.stderr_text.find(
                "[WARNING]: No idle time source in this Wayland session: cannot connect to the "
                "Wayland compositor. Sending nothing rather than a false \"afk\""),
            std::string::npos)
      << result.stderr_text;
}

}  // namespace
}  // namespace hl_watcher_afk
