// The program for real on an X11 desktop (Xvfb, openbox, xterm windows) against the stand-in
// server: the events in order, the server away and back, the end of the session, the stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hl_watcher_window/stored_windows.hpp"
#include "hl_window/desktop.hpp"
#include "testsupport/process.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/stop_suite.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"
#include "testsupport/window_manager.hpp"

namespace hl_watcher_window {
namespace {

using hl_testsupport::Process;
using hl_testsupport::StopsAtOnceWhateverTheServerDoes;
using hl_testsupport::TerminalWindow;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class X11WindowProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::point_client_config_at(server.port());
    fs::remove(config_file());
  }

  static Process start_watcher() {
    return Process(HL_WATCHER_WINDOW_PATH, {"--testing", "--verbose"});
  }

  // Waits until the server holds `expected`.
  Stored wait_for(const std::vector<std::string>& expected) {
    return stored_when(server.port(), expected);
  }

  hl_testsupport::TestServer server;
  hl_testsupport::VirtualDisplay display;
  hl_testsupport::WindowManager manager;
};

TEST_F(X11WindowProgram, FocusAndTitleChangesAreTheEventsInOrder) {
  TerminalWindow one("term-one", "TermOne");
  TerminalWindow two("term-two", "TermTwo");
  two.activate();
  Process watcher = start_watcher();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermTwo: term-two"));
  one.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermOne: term-one"));
  two.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermTwo: term-two", 2));
  two.set_title("retitled ✓");
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermTwo: retitled ✓"));
  two.set_fullscreen(true);  // the same window as far as the events go
  one.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermOne: term-one", 2));
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  const Stored events = wait_for({"TermTwo | term-two", "TermOne | term-one", "TermTwo | term-two",
                                  "TermTwo | retitled ✓", "TermOne | term-one"});
  EXPECT_EQ(events.windows.size(), 5u) << events.all;
  EXPECT_TRUE(events.contiguous) << events.all;
  for (const char* line :
       {"[INFO ]: hl-watcher-window started", "[INFO ]: Window source: X11 session, EWMH",
        "[INFO ]: Watching X11 (EWMH)",
        "[INFO ]: hl-watcher-window stopped by termination signal"}) {
    EXPECT_NE(result.stderr_text.find(line), std::string::npos) << line << "\n"
                                                                << result.stderr_text;
  }
  // openbox passes through "no window" between two windows: never a gap.
  EXPECT_EQ(result.stderr_text.find("No active window"), std::string::npos) << result.stderr_text;
}

TEST_F(X11WindowProgram, NoWindowIsAGapAndExcludedAppsAreSentAsExcluded) {
  std::ofstream(config_file()) << "[hl-watcher-window-testing]\nexclude_apps = [\"^Secret\"]\n";
  auto plain = std::make_unique<TerminalWindow>("plain", "Plain");
  plain->activate();
  Process watcher = start_watcher();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: Plain: plain"));
  {
    TerminalWindow secret("passwords", "SecretKeeper");
    secret.activate();
    ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: excluded: excluded"));
  }  // closed: openbox gives the focus back
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: Plain: plain", 2));
  plain.reset();  // the last window: none is active
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: No active window"));
  TerminalWindow again("again", "Again");
  again.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: Again: again"));
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  const Stored events =
      wait_for({"Plain | plain", "excluded | excluded", "Plain | plain", "Again | again"});
  ASSERT_EQ(events.starts.size(), 4u) << events.all;
  EXPECT_EQ(events.starts[1], events.ends[0]) << events.all;
  EXPECT_EQ(events.starts[2], events.ends[1]) << events.all;
  EXPECT_GT(events.starts[3], events.ends[2]) << events.all;
  EXPECT_EQ(result.stderr_text.find("passwords"), std::string::npos) << result.stderr_text;
}

TEST_F(X11WindowProgram, WhileTheServerIsAwayNothingIsLost) {
  TerminalWindow one("term-one", "TermOne");
  TerminalWindow two("term-two", "TermTwo");
  one.activate();
  server.stop();
  Process watcher = start_watcher();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermOne: term-one"));
  two.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermTwo: term-two"));
  one.activate();
  ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: TermOne: term-one", 2));
  server.start();
  const Stored events =
      wait_for({"TermOne | term-one", "TermTwo | term-two", "TermOne | term-one"});
  EXPECT_EQ(events.windows.size(), 3u) << events.all;
  EXPECT_TRUE(events.contiguous) << events.all;
  EXPECT_EQ(watcher.stop(SIGTERM).exit_status, 0);
}

TEST_F(X11WindowProgram, WhenTheDisplayGoesItFlushesAndEnds) {
  {
    hl_testsupport::VirtualDisplay session;
    hl_testsupport::WindowManager its_manager;
    TerminalWindow one("last", "Last");
    one.activate();
    Process watcher = start_watcher();
    ASSERT_TRUE(watcher.wait_for_error_text("[DEBUG]: Active window: Last: last"));
    // The end of the session; nobody sends a signal.
    hl_testsupport::expect_ends_with_the_session(session, watcher);
  }
  EXPECT_EQ(wait_for({"Last | last"}).windows.size(), 1u);
  // The next session's watcher is not kept out by the old one's lock.
  hl_testsupport::expect_next_session_starts(HL_WATCHER_WINDOW_PATH);
}

TEST_F(X11WindowProgram, RefusesAtStartWhatCannotWork) {
  const struct {
    const char* name;
    const char* file;  // or null for none
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {"a poll time too short",
       nullptr,
       {"--poll-time", "0.05"},
       2,
       "--poll-time: must be at least 0.1 seconds (0: the file's value), not 0.05"},
      {"a poll time past the pulse",
       nullptr,
       {"--poll-time", "90"},
       2,
       "hl-watcher-window: the pulse time (60 seconds, the file's) must be above the poll time "
       "(90 seconds)\n"},
      {"a broken pattern",
       "[hl-watcher-window-testing]\nexclude_apps = [\"[a-\"]\n",
       {},
       1,
       config_file().string() +
           ": [hl-watcher-window-testing] exclude_apps: invalid regular expression '[a-' at "
           "position 3: missing terminating ] for character class\n"},
  };
  for (const auto& row : rows) {
    fs::remove(config_file());
    if (row.file) std::ofstream(config_file()) << row.file;
    std::vector<std::string> args = {"--testing"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Process watcher(HL_WATCHER_WINDOW_PATH, args);
    const auto result = watcher.wait();
    EXPECT_EQ(result.exit_status, row.status) << row.name << "\n" << result.stderr_text;
    EXPECT_NE(result.stderr_text.find(row.message), std::string::npos) << row.name << "\n"
                                                                       << result.stderr_text;
  }
  fs::remove(config_file());
  // No desktop it can read: one line saying which are supported.
  const hl_testsupport::ScopedEnvironment nowhere({{"DISPLAY", std::nullopt},
                                                   {"WAYLAND_DISPLAY", std::nullopt},
                                                   {"XDG_SESSION_TYPE", std::nullopt}});
  Process watcher(HL_WATCHER_WINDOW_PATH, {"--testing"});
  const auto result = watcher.wait();
  EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find(
                "[ERROR]: No window source: no display: neither DISPLAY nor WAYLAND_DISPLAY is "
                "set; " +
                std::string(hl_window::kSupportedDesktops)),
            std::string::npos)
      << result.stderr_text;
}

// The desktop of the stop cases, on the test process's display.
struct StopDesktop {
  hl_testsupport::WindowManager manager;
  TerminalWindow window{"held", "Held"};
};

// Watching with the sender held in a request, it stops at once and keeps the window it had;
// without a window, it has nothing to keep.
INSTANTIATE_TEST_SUITE_P(
    X11WindowProgram, StopsAtOnceWhateverTheServerDoes,
    ::testing::Values(
        hl_testsupport::StopCase{
            .program = HL_WATCHER_WINDOW_PATH,
            .args = {"--testing"},
            .held = 1s,
            .prepare = [](hl_testsupport::TestServer&) -> std::shared_ptr<void> {
              hl_testsupport::display_for_tests();
              fs::remove(config_file());
              auto desktop = std::make_shared<StopDesktop>();
              desktop->window.activate();
              return desktop;
            },
            .kept =
                [](const std::string& row, int port) {
                  const auto queued = hl_testsupport::queued_events("hl-watcher-window", port);
                  ASSERT_FALSE(queued.empty()) << row;
                  EXPECT_EQ(queued.back().data()["app"], "Held") << row;
                }},
        hl_testsupport::StopCase{
            .program = HL_WATCHER_WINDOW_PATH,
            .args = {"--testing"},
            .held = 1s,
            .prepare = [](hl_testsupport::TestServer&) -> std::shared_ptr<void> {
              hl_testsupport::display_for_tests();  // without a window manager: no window
              fs::remove(config_file());
              return nullptr;
            },
            .kept =
                [](const std::string& row, int port) {
                  EXPECT_TRUE(hl_testsupport::queued_events("hl-watcher-window", port).empty())
                      << row;
                }}),
    [](const ::testing::TestParamInfo<hl_testsupport::StopCase>& param) {
      return param.index == 0 ? std::string("WithAWindow") : std::string("WithoutAWindow");
    });

}  // namespace
}  // namespace hl_watcher_window
