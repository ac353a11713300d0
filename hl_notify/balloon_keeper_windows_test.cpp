// Balloons that outlive the program: handed between processes to an icon that takes them, and
// `checkin` under Wine, which returns once its lines are printed while the running `start` or a
// keeper shows its balloon.
#include "hl_notify/balloon_keeper_windows.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hl_client/client.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"
#include "hl_notify/service.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"
#include "testsupport/process.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_testsupport::eventually;
using hl_testsupport::Process;
using std::chrono::hours;
using std::chrono::seconds;

TEST(WindowsHandedBalloons, ReachTheIconThatTakesThemIntactUntilItStops) {
  const auto icon = ShellIcon::get("file://" HL_NOTIFY_SOURCE_DIR "/media/logo/logo.png");
  const std::wstring title = L"hl-notify handed balloons test";
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> taken;
  bool refuse = false;
  icon->take_balloons(title, [&](const std::string& balloon_title, const std::string& body) {
    std::lock_guard lock(mutex);
    if (refuse) return false;
    taken.emplace_back(balloon_title, body);
    return true;
  });
  const struct {
    const char* name;
    std::string title;
    std::string body;
  } rows[] = {
      {"lines and more than ASCII", "Time today \xc3\xa9t\xc3\xa9 \xe4\xb8\xad",
       "- All: 5h\n- Work: 3h\n- Media: 1h"},
      {"an empty body", "hl-notify cannot go on", ""},
      {"a NUL in the title", std::string("cut\0here", 8), "body"},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(hand_balloon(title, row.title, row.body)) << row.name;
    std::lock_guard lock(mutex);
    ASSERT_FALSE(taken.empty()) << row.name;
    EXPECT_EQ(taken.back().first, row.title) << row.name;
    EXPECT_EQ(taken.back().second, row.body) << row.name;
  }
  {
    std::lock_guard lock(mutex);
    refuse = true;
  }
  EXPECT_FALSE(hand_balloon(title, "Time today", "refused")) << "a refusal is no handing over";
  icon->stop_taking_balloons();
  EXPECT_FALSE(hand_balloon(title, "Time today", "after the stop"));
  EXPECT_FALSE(hand_balloon(L"no such icon", "Time today", "nobody"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(taken.size(), std::size(rows));
}

// The keeper's windows: at most one, or more icons would show.
int keeper_windows() {
  int found = 0;
  for (HWND parent : {HWND(nullptr), HWND_MESSAGE}) {
    for (HWND window = nullptr;
         (window = FindWindowExW(parent, window, kShellIconClass, kKeeperTitle)) != nullptr;) {
      ++found;
    }
  }
  return found;
}

// What the keepers logged, one file each.
std::vector<std::string> keeper_logs() {
  std::vector<std::string> logs;
  const auto dir = hl_core::utf8_path(hl_core::get_log_dir(kKeeperLogName));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    logs.push_back(text.str());
  }
  return logs;
}

int occurrences(const std::string& text, const std::string& part) {
  int found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

int showings(const std::string& part) {
  int found = 0;
  for (const auto& log : keeper_logs()) found += occurrences(log, "Showing: \"" + part);
  return found;
}

bool keeper_ended() {
  const auto logs = keeper_logs();
  for (const auto& log : logs) {
    if (log.find("Every balloon shown its time; ending") == std::string::npos) return false;
  }
  return keeper_windows() == 0;
}

// Where the test runs on a desktop with a notification area (Wine's), what the user sees: a
// balloon on the screen, which the notification area draws as a tooltip window.
bool notification_area_shown() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }
bool balloon_on_screen() {
  for (HWND window = nullptr;
       (window = FindWindowExW(nullptr, window, L"tooltips_class32", nullptr)) != nullptr;) {
    if (IsWindowVisible(window)) return true;
  }
  return false;
}

class WindowsCheckin : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::point_client_config_at(server.port());
    seed();
  }

  // Three hours today, two of work and one of media, in the server that keeps them in memory.
  void seed() {
    hl_client::HourloomClient client("seeder", true, "127.0.0.1", std::to_string(server.port()));
    client.create_bucket("hl-watcher-window_desk", "currentwindow");
    client.create_bucket("hl-watcher-afk_desk", "afkstatus");
    const Instant at = offset_day_start(offset_day(hl_core::now()));
    client.insert_event("hl-watcher-afk_desk",
                        hl_core::Event(nullptr, at, hours(3), {{"status", "not-afk"}}));
    client.insert_event(
        "hl-watcher-window_desk",
        hl_core::Event(nullptr, at, hours(2), {{"app", "vim"}, {"title", "main.cpp"}}));
    client.insert_event("hl-watcher-window_desk",
                        hl_core::Event(nullptr, at + hours(2), hours(1),
                                       {{"app", "firefox"}, {"title", "YouTube"}}));
  }

  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
};

// Two check-ins in a row, with and without the running service, with the server up and down:
// each returns once its lines are printed, with the exit status of `status` (1 offline), while
// the balloon is still to be seen: shown by the running service, or by one keeper that outlives
// both check-ins.
TEST_F(WindowsCheckin, ReturnsAtOnceWhileItsBalloonStaysShown) {
  const std::vector<std::string> day = {"- All: 3h", "- Work: 2h", "- Media: 1h"};
  // A check-in from a console says an error there; one without a console in a balloon.
  const bool console = GetConsoleWindow() != nullptr;
  const struct {
    const char* name;
    bool with_start;
    bool server_up;
    int status;
    std::vector<std::string> lines;
    std::string keeper_shows;  // the first line of its balloon as logged; empty: no keeper
  } rows[] = {
      {"without start, server up", false, true, 0, day, "Time today - " + day.front()},
      {"without start, server down",
       false,
       false,
       1,
       {},
       console ? "" : "hl-notify cannot go on - Cannot reach the server: "},
      {"beside start, server up", true, true, 0, day, ""},
      {"beside start, server down", true, false, 1, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The last keeper's file, once its process has let go of it.
    ASSERT_TRUE(eventually(
        [] {
          std::error_code error;
          std::filesystem::remove_all(hl_core::utf8_path(hl_core::get_log_dir(kKeeperLogName)),
                                      error);
          return !error;
        },
        seconds(20)));
    if (!row.server_up) server.stop();
    std::optional<Process> start;
    int shown_by_start = 0;  // the service's "Time today" balloons so far
    if (row.with_start) {
      start.emplace(HL_NOTIFY_PATH, std::vector<std::string>{"-v", "start", "--testing"});
      ASSERT_TRUE(start->wait_for_error_text("Tray icon shown"));
      // Up, it shows the day first; down, it waits for the server.
      if (row.server_up) {
        ASSERT_TRUE(start->wait_for_error_text("Showing: \"Time today"));
        shown_by_start = 1;
      }
    }
    for (int round = 1; round <= 2; ++round) {
      const auto asked = std::chrono::steady_clock::now();
      Process checkin(HL_NOTIFY_PATH, {"-v", "checkin", "--testing"});
      std::vector<std::string> lines;
      while (auto line = checkin.read_line(seconds(60))) lines.push_back(*line);
      const auto result = checkin.wait();
      std::printf(
          "checkin %s, %d: returned in %.0f ms\n", row.name, round,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked)
              .count());
      EXPECT_EQ(result.exit_status, row.status) << result.stderr_text;
      EXPECT_EQ(lines, row.lines) << result.stderr_text;
      // No balloon of its own: it would go with the check-in's icon when the check-in ends.
      EXPECT_EQ(result.stderr_text.find("Balloon taken"), std::string::npos) << result.stderr_text;
      if (!row.server_up) {
        EXPECT_NE(result.stderr_text.find("[ERROR]: Cannot reach the server: "), std::string::npos)
            << result.stderr_text;
      }
      if (row.with_start) {
        // The check-in has ended; the service shows the day after it, on its own icon.
        ++shown_by_start;
        EXPECT_TRUE(start->wait_for_error_text("Showing: \"Time today", shown_by_start))
            << result.stderr_text;
        EXPECT_FALSE(start->wait_for(std::chrono::milliseconds(1)));
        EXPECT_EQ(result.stderr_text.find("keeper"), std::string::npos) << result.stderr_text;
        EXPECT_EQ(keeper_windows(), 0);
        continue;
      }
      if (row.keeper_shows.empty()) {
        EXPECT_EQ(result.stderr_text.find("keeper"), std::string::npos) << result.stderr_text;
        continue;
      }
      // The check-in has ended, and the keeper shows its balloon after it: the first starts
      // the keeper, the second hands it the balloon while the first is still shown.
      EXPECT_TRUE(eventually([&] { return showings(row.keeper_shows) == round; }, seconds(30)))
          << ::testing::PrintToString(keeper_logs());
      EXPECT_FALSE(keeper_ended());
      EXPECT_LE(keeper_windows(), 1);
      if (notification_area_shown()) {
        EXPECT_TRUE(eventually(balloon_on_screen, seconds(20)));
        EXPECT_FALSE(keeper_ended()) << "the balloon is the keeper's";
      }
    }
    if (!row.keeper_shows.empty()) {
      // One keeper showed both, and ends by itself once they have been shown their time.
      int showing_logs = 0;
      for (const auto& log : keeper_logs()) showing_logs += log.find("Showing: ") != log.npos;
      EXPECT_EQ(showing_logs, 1);
      EXPECT_TRUE(eventually(keeper_ended, seconds(60)));
    } else {
      EXPECT_TRUE(keeper_logs().empty());
    }
    if (start) {
      Process stop(HL_NOTIFY_PATH, {"--stop"});
      EXPECT_EQ(stop.wait().exit_status, 0);
      EXPECT_EQ(start->wait().exit_status, 0);
    }
    if (!row.server_up) {
      server.start();
      seed();
    }
  }
}

std::string hex(const std::string& bytes) {
  std::string digits;
  for (const unsigned char byte : bytes) digits += fmt::format("{:02x}", byte);
  return digits;
}

// Two keepers started at once (two check-ins without start): one shows both balloons, the
// other hands its over and ends, whichever came first.
TEST(WindowsKeeper, TwoAtOnceMakeOneIcon) {
  ASSERT_TRUE(eventually(keeper_ended, seconds(60)));
  std::filesystem::remove_all(hl_core::utf8_path(hl_core::get_log_dir(kKeeperLogName)));
  const std::string first = "Time today \xc3\xa9t\xc3\xa9";
  const std::string second = "hl-notify cannot go on";
  Process one(HL_NOTIFY_PATH, {kKeeperOption, hex(first), hex("- All: 3h\n- Work: 2h")});
  Process other(HL_NOTIFY_PATH, {kKeeperOption, hex(second), hex("Cannot reach the server")});
  std::optional<hl_testsupport::ChildResult> ended[2];
  Process* keepers[2] = {&one, &other};
  const auto any_ended = [&] {
    for (int k = 0; k < 2; ++k) {
      if (!ended[k]) ended[k] = keepers[k]->wait_for(std::chrono::milliseconds(10));
    }
    return ended[0] || ended[1];
  };
  ASSERT_TRUE(eventually(any_ended, seconds(30)));
  const auto& handed = ended[0] ? ended[0] : ended[1];
  EXPECT_EQ(handed->exit_status, 0) << handed->stderr_text;
  EXPECT_NE(handed->stderr_text.find("The running keeper took the balloon"), std::string::npos)
      << handed->stderr_text;
  EXPECT_TRUE(
      eventually([&] { return showings(first) == 1 && showings(second) == 1; }, seconds(20)))
      << ::testing::PrintToString(keeper_logs());
  EXPECT_LE(keeper_windows(), 1);
  int showing_logs = 0;
  for (const auto& log : keeper_logs()) showing_logs += log.find("Showing: ") != log.npos;
  EXPECT_EQ(showing_logs, 1) << ::testing::PrintToString(keeper_logs());
  EXPECT_TRUE(eventually(keeper_ended, seconds(60)));
  ASSERT_TRUE(eventually([&] { return any_ended() && ended[0] && ended[1]; }, seconds(30)));
  EXPECT_EQ(ended[0]->exit_status, 0) << ended[0]->stderr_text;
  EXPECT_EQ(ended[1]->exit_status, 0) << ended[1]->stderr_text;
}

// A keeper started by hand with what is no balloon says so, and shows nothing.
TEST(WindowsKeeper, ArgumentsThatAreNoBalloonEndIt) {
  for (const auto& args : {std::vector<std::string>{kKeeperOption},
                           std::vector<std::string>{kKeeperOption, "54", "zz"},
                           std::vector<std::string>{kKeeperOption, "546", "62"}}) {
    Process keeper(HL_NOTIFY_PATH, args);
    const auto result = keeper.wait();
    EXPECT_EQ(result.exit_status, 2) << args.size();
    EXPECT_NE(result.stderr_text.find("takes a title and a body in hexadecimal digits"),
              std::string::npos)
        << result.stderr_text;
  }
  EXPECT_EQ(keeper_windows(), 0);
}

}  // namespace
}  // namespace hl_notify
