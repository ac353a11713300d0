// hl-watcher-input: window arithmetic, its sampling loop on a virtual clock, and the program for
// real; under a virtual display with XTest input, against the stand-in server.
#include "hl_watcher_input/input_watcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_core/clock.hpp"
#include "hl_core/dirs.hpp"
#include "hl_watcher_input/sampler.hpp"
#include "testsupport/canned_server.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/process.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/silent_resolver.hpp"
#include "testsupport/stop_suite.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/times.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"

namespace hl_watcher_input {
namespace {

using hl_core::Event;
using hl_core::Json;
using hl_testsupport::Process;
using hl_testsupport::StopsAtOnceWhateverTheServerDoes;
using namespace std::chrono_literals;

TEST(Windows, SleepToTheNextMultipleOfFiveAndThePulseTime) {
  const double noon_and_3_2 = 1772452803.2;  // 2026-03-02T12:00:03.2Z
  // 1772452803.2 lies 3.2 s past a multiple of 5, which leaves 1.8. The tolerance is there because
  // doubles of this size are about 2.4e-7 apart.
  EXPECT_NEAR(sleep_to_next_window(noon_and_3_2), 1.8, 1e-6);
  // Exactly on a multiple the remainder is 0 and a full period comes out; a 0 would give the main
  // loop a window with no length.
  EXPECT_EQ(sleep_to_next_window(1772452800.0), 5.0);
  EXPECT_NEAR(sleep_to_next_window(1772452804.999), 0.001, 1e-6);
  const Json zero = {{"presses", 0}, {"clicks", 0}, {"deltaX", 0}, {"deltaY", 0},
                     {"scrollX", 0}, {"scrollY", 0}};
  EXPECT_EQ(pulse_time_for(zero), 5.1);
  Json scrolled = zero;
  scrolled["scrollY"] = 1;
  EXPECT_EQ(pulse_time_for(scrolled), 0.0);
}

// Sleeps until `offset` seconds after the next multiple of 5 s of the wall clock.
void into_next_window(double offset) {
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Callers use an offset of 1 s to stay clear of the edges, where a take could split the input
  // over two windows. Called 1 s into a window, it sleeps 4 + 1 s and wakes 1 s into the next.
  std::this_thread::sleep_for(
      std::chrono::duration<double>(sleep_to_next_window(now) + offset));
}

class InputProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::display_for_tests();
    hl_testsupport::point_client_config_at(server.port());
  }
  std::string bucket() const { return "hl-watcher-input_" + hl_client::machine_hostname(); }
  std::vector<Event> events() {
    hl_client::HourloomClient reader("input-reader", true, "127.0.0.1",
                                     std::to_string(server.port()));
    auto list = reader.get_events(bucket());
    std::reverse(list.begin(), list.end());
    return list;
  }
  Json totals() {
    Json sum = {{"presses", 0}, {"clicks", 0}, {"deltaX", 0}, {"deltaY", 0},
                {"scrollX", 0}, {"scrollY", 0}};
    for (const auto& event : events()) {
      for (auto& [key, value] : sum.items()) value = value.get<int>() + event.data()[key].get<int>();
    }
    return sum;
  }
  // Waits up to a minute for the server to hold `count` presses in all (the bucket may not be
  // there yet).
  void wait_for_presses(int count) {
    hl_testsupport::eventually(
        [&] {
          try {
            return totals()["presses"] == count;
          } catch (const hl_client::HttpStatusError&) {
            return false;
          }
        },
        60s, 200ms);
  }
  // Waits until the program has created its bucket.
  void wait_started() {
    hl_client::HourloomClient reader("input-reader", true, "127.0.0.1",
                                     std::to_string(server.port()));
    hl_testsupport::eventually([&] { return reader.get_buckets().contains(bucket()); }, 5s, 50ms);
  }

  hl_testsupport::TestServer server;
};

// The watcher's sampling loop in this process on a virtual clock, with real input through XTest
// and the stand-in server: time moves only when the test moves it, each window ending once
// the test has seen its input counted.
class InputWindows : public InputProgram {
 protected:
  void SetUp() override {
    InputProgram::SetUp();
    input.emplace();
  }
  void TearDown() override {
    if (loop_.joinable()) stop();
  }
  void start() {
    sampler_.emplace(clock, true);
    loop_ = std::thread([this] {
      try {
        sampler_->run();
      } catch (...) {
        error_ = std::current_exception();
      }
      ended_ = true;
    });
    clock.wait_until_idle();
  }
  // Moves time to `offset` seconds after the next multiple of 5 s, through the windows' ends.
  void into_next_window(double offset) {
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    clock.advance(std::chrono::duration_cast<hl_core::Duration>(
        std::chrono::duration<double>(sleep_to_next_window(now) + offset)));
  }
  // Waits until the window in progress has counted `value` of `key` (the hook reads the
  // X server's record on a thread of its own).
  void counted(const char* key, int value) {
    ASSERT_TRUE(hl_testsupport::eventually([&] { return sampler_->pending()[key] == value; }))
        << key << " " << sampler_->pending().dump();
  }
  // Stops the clock, as a signal would, and waits for the loop's end; rethrows its error.
  void stop() {
    clock.stop();
    loop_.join();
    sampler_.reset();
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }
  bool ended() const { return ended_; }

  hl_core::VirtualClock clock{hl_testsupport::at("2026-03-02T12:00:00Z"), 1};
  std::optional<hl_testsupport::XTestInput> input;
  hl_testsupport::LogCapture log;

 private:
  std::optional<Sampler> sampler_;
  std::thread loop_;
  std::exception_ptr error_;
  std::atomic<bool> ended_{false};
};

TEST_F(InputWindows, KnownInputInThreeWindowsContiguousAndAligned) {
  start();
  wait_started();
  into_next_window(1.0);
  input->key_presses(3);
  counted("presses", 3);
  into_next_window(1.0);
  input->button_presses(1, 5);
  counted("clicks", 5);
  into_next_window(1.0);
  input->button_presses(5, 2);
  counted("scrollY", 2);
  into_next_window(1.0);
  EXPECT_NO_THROW(stop());

  const auto list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  EXPECT_EQ(totals(), Json({{"presses", 3}, {"clicks", 5}, {"deltaX", 0}, {"deltaY", 0},
                            {"scrollX", 0}, {"scrollY", 2}}))
      << all;
  int with_input = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const auto& event = list[k];
    if (event.data()["presses"] == 3 || event.data()["clicks"] == 5 ||
        event.data()["scrollY"] == 2) {
      ++with_input;
      EXPECT_LE(event.duration(), 5100ms) << all;  // one window each
    }
    if (k > 0) {
      // Each window starts where the one before ended, at a multiple of 5 s (plus the wake-up's
      // lateness).
      const auto previous_end = list[k - 1].timestamp() + list[k - 1].duration();
      EXPECT_LE(std::chrono::abs(event.timestamp() - previous_end), 1ms) << all;
      const auto into_window = event.timestamp().time_since_epoch() % 5s;
      EXPECT_LT(into_window, 100ms) << all;
    }
  }
  EXPECT_EQ(with_input, 3) << all;
  EXPECT_TRUE(log.contains("[INFO ]: New input: <Event id=null"));
  // Once a stretch of idle windows (each follows the start or a window with input), however long.
  const int idle_lines = log.count("[INFO ]: No new input");
  EXPECT_GE(idle_lines, 1);
  EXPECT_LE(idle_lines, with_input + 1);
}

TEST_F(InputWindows, WindowsWithEqualCountsAreEachCounted) {
  start();
  wait_started();
  for (int k = 0; k < 5; ++k) {
    into_next_window(1.0);
    input->key_presses(1);
    counted("presses", 1);
  }
  into_next_window(1.0);
  EXPECT_NO_THROW(stop());
  EXPECT_EQ(totals()["presses"], 5);
}

TEST_F(InputWindows, AWindowOverrunByAStoppedProcessLosesNothing) {
  start();
  wait_started();
  into_next_window(1.0);
  input->key_presses(2);
  counted("presses", 2);
  clock.suspend(12s);  // did not run for more than two windows
  clock.wait_until_idle();
  input->key_presses(3);  // counted in the window after
  counted("presses", 3);
  into_next_window(1.0);
  into_next_window(1.0);
  EXPECT_NO_THROW(stop());
  EXPECT_EQ(totals()["presses"], 5);
  const auto list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  int gaps = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    // No window with input stretches over the time the process did not run: that time is
    // left out. (Idle windows merge on the server.)
    if (list[k].data()["presses"] != 0) {
      EXPECT_LE(list[k].duration(), 5100ms) << all;
    }
    if (k == 0) continue;
    const auto previous_end = list[k - 1].timestamp() + list[k - 1].duration();
    EXPECT_GE(list[k].timestamp() - previous_end, -1ms) << all;
    gaps += list[k].timestamp() - previous_end > 5s;
  }
  EXPECT_EQ(gaps, 1) << all;
}

// The wall clock set back an hour in one window and two hours ahead in a later one: every window
// keeps its five seconds, those after the step back follow on from the ones sent before it
// (none overlaps another, none comes out of order), and the step ahead leaves a gap that no
// window covers.
TEST_F(InputWindows, AWallClockSetBackOrAheadKeepsEveryWindowsLengthAndOrder) {
  start();
  wait_started();
  const auto step_in_window = [&](int presses, std::optional<hl_core::Duration> step) {
    into_next_window(1.0);
    input->key_presses(presses);
    counted("presses", presses);
    if (step) clock.step(*step);
  };
  step_in_window(1, std::nullopt);
  step_in_window(2, -std::chrono::hours(1));
  step_in_window(3, std::nullopt);
  step_in_window(4, std::chrono::hours(2));
  step_in_window(5, std::nullopt);
  into_next_window(1.0);
  EXPECT_NO_THROW(stop());

  const auto list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  std::vector<int> presses;  // in the order of the windows' times on the server
  int gaps = 0;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int count = list[k].data()["presses"].get<int>();
    if (count != 0) {
      presses.push_back(count);
      EXPECT_EQ(list[k].duration(), 5s) << all;
    }
    EXPECT_LT(list[k].duration(), 1min) << "a window covers a step: " << all;
    if (k == 0) continue;
    const auto previous_end = list[k - 1].timestamp() + list[k - 1].duration();
    EXPECT_GE(list[k].timestamp(), previous_end) << all;
    if (list[k].timestamp() != previous_end) {
      ++gaps;
      EXPECT_EQ(list[k].timestamp() - previous_end, std::chrono::hours(1)) << all;
      EXPECT_EQ(count, 5) << "the gap is the step ahead, after the window of the 4 presses: "
                          << all;
    }
  }
  EXPECT_EQ(presses, (std::vector<int>{1, 2, 3, 4, 5})) << all;
  EXPECT_EQ(gaps, 1) << all;
}

TEST_F(InputWindows, NothingLostWhileTheServerIsAway) {
  start();
  wait_started();
  server.stop();
  for (int k = 0; k < 4; ++k) {
    into_next_window(1.0);
    input->key_presses(k + 1);  // 10 presses in four windows
    counted("presses", k + 1);
  }
  into_next_window(1.0);
  server.start();  // a fresh store: the bucket comes again from the watcher's queue
  wait_for_presses(10);
  EXPECT_EQ(totals()["presses"], 10);
  EXPECT_NO_THROW(stop());
}

TEST_F(InputWindows, StartedWithoutAServerItRecordsAndDeliversLater) {
  server.stop();
  start();
  into_next_window(1.0);
  input->key_presses(6);
  counted("presses", 6);
  into_next_window(1.0);
  server.start();
  wait_for_presses(6);
  EXPECT_EQ(totals()["presses"], 6);
  EXPECT_NO_THROW(stop());
  EXPECT_TRUE(log.contains("[WARNING]: Not connected to server, "));
}

TEST_F(InputWindows, AServerThatRefusesItsStartForAWhileMissesNothing) {
  // A server restarting behind a proxy: "try again" to the bucket's creation and to the data.
  server.inject({{"status", 503}, {"count", 1000}, {"method", "POST"}, {"retry_after", "1"}});
  start();
  into_next_window(1.0);
  input->key_presses(2);
  counted("presses", 2);
  into_next_window(1.0);
  input->key_presses(3);
  counted("presses", 3);
  into_next_window(1.0);
  EXPECT_FALSE(ended());
  server.clear_faults();
  wait_for_presses(5);
  EXPECT_EQ(totals()["presses"], 5);
  for (const auto& event : events()) {
    if (event.data()["presses"] != 0) {
      EXPECT_LE(event.duration(), 5100ms);
    }
  }
  EXPECT_NO_THROW(stop());
}

TEST(Windows, AWindowTheProgramSleptThroughEndsAtItsOwnEndAndOneStepKeepsItsLength) {
  using std::chrono::hours;
  const hl_core::Instant start{std::chrono::seconds(1000)};
  const hl_core::Duration started = 70s;  // on the monotonic clock
  const hl_core::Duration planned = started + 5s;
  const struct {
    const char* name;
    hl_core::Duration woke;       // after the start, on the wall clock
    hl_core::Duration monotonic;  // after the start, on the monotonic clock
    hl_core::Duration end;        // of the window, after its start
    hl_core::Duration next;       // the next window's start, after this one's
  } rows[] = {
      {"on time", 5s + 3ms, 5s + 3ms, 5s + 3ms, 5s + 3ms},
      {"a little late on a loaded machine", 6500ms, 6500ms, 6500ms, 6500ms},
      {"the two clocks read a little apart", 5s, 5s + 2ms, 5s, 5s},
      {"stopped by a signal early", 2s, 2s, 2s, 2s},
      {"asleep for a night", 5s + hours(9), 5s, 5s, 5s + hours(9)},
      {"frozen for 30 s", 35s, 35s, 5s, 35s},
      {"set back an hour", 5s - hours(1), 5s, 5s, 5s},
      {"set back a second", 4s, 5s, 5s, 5s},
      {"set ahead an hour", 5s + hours(1), 5s, 5s, 5s + hours(1)},
      {"set back an hour, and stopped early", 2s - hours(1), 2s, 2s, 2s},
  };
  for (const auto& row : rows) {
    WindowLine line(start, started);
    const auto window = line.close(planned, start + row.woke, started + row.monotonic);
    EXPECT_EQ(window.start, start) << row.name;
    EXPECT_EQ(window.end - start, row.end) << row.name;
    EXPECT_EQ(line.start() - start, row.next) << row.name;
  }
}

TEST_F(InputProgram, TheWindowCutBySigtermReachesTheServer) {
  Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
  wait_started();
  hl_testsupport::XTestInput input;
  into_next_window(1.0);
  input.key_presses(4);
  std::this_thread::sleep_for(1s);
  const auto before = std::chrono::steady_clock::now();
  const auto result = watcher.stop(SIGTERM);
  std::printf("SIGTERM to exit, with the window in the queue and delivered: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                  .count());
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_EQ(totals()["presses"], 4);
}

// Another program holding the queue file's write lock (a backup tool, `sqlite3` in a
// transaction) holds up no window: each stays five seconds, and reaches the server from memory
// while the lock lasts. A window after one that waited for the lock would be ten.
TEST_F(InputProgram, WindowsStayFiveSecondsWhileTheQueueFileIsLocked) {
  Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
  wait_started();
  hl_testsupport::XTestInput input;
  const auto path = hl_client::RequestQueue::queue_path("hl-watcher-input", true);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  int presses = 0;
  for (int k = 1; k <= 3; ++k) {
    into_next_window(1.0);
    input.key_presses(k);
    presses += k;
    wait_for_presses(presses);
  }
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("is locked by another program; holding requests in memory "
                                    "until it is free"),
            std::string::npos)
      << result.stderr_text;
  EXPECT_EQ(totals()["presses"], 6);
  std::string all;
  for (const auto& event : events()) all += hl_core::to_string(event) + "\n";
  for (const auto& event : events()) {
    // Five seconds and the wake-up's lateness, which a loaded machine may stretch a little.
    if (event.data()["presses"] != 0) {
      EXPECT_LT(event.duration(), 7500ms) << all;
    }
  }
}

// The library that sets a program's wall clock from a file (Debian's faketime), or absent.
std::optional<std::string> faketime_library() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/faketime/libfaketimeMT.so.1"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return std::nullopt;
}

// The program itself with its wall clock set back an hour in the middle of a window (its
// monotonic clock left alone): the windows after the step follow on from those before it with
// their lengths, where they all came out at the step's instant with no length.
TEST_F(InputProgram, WithItsWallClockSetBackAnHourItsWindowsKeepTheirLengths) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's runtime must be the first library loaded, and faketime's is preloaded.
  GTEST_SKIP() << "faketime cannot be preloaded into a sanitized program";
#endif
  const auto library = faketime_library();
  ASSERT_TRUE(library) << "no libfaketime: scripts/install-deps.sh installs it";
  const std::filesystem::path offset =
      std::filesystem::path(hl_core::get_cache_dir()) / "wall_clock_offset";
  std::ofstream(offset) << "+0\n";
  Process watcher("/usr/bin/env",
                  {"LD_PRELOAD=" + *library, "FAKETIME_TIMESTAMP_FILE=" + offset.string(),
                   "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", HL_WATCHER_INPUT_PATH,
                   "--testing"});
  wait_started();
  hl_testsupport::XTestInput input;
  into_next_window(1.0);
  input.key_presses(1);
  std::this_thread::sleep_for(1s);
  std::ofstream(offset) << "-3600\n";  // a whole number of windows: the same alignment
  for (int presses = 2; presses <= 3; ++presses) {
    into_next_window(1.0);
    input.key_presses(presses);
  }
  into_next_window(1.0);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0);
  // The program's log, stamped by its wall clock, went back an hour.
  std::istringstream lines(result.stderr_text);
  std::optional<std::time_t> previous;
  bool went_back = false;
  for (std::string line; std::getline(lines, line);) {
    std::tm stamp{};
    if (!(std::istringstream(line) >> std::get_time(&stamp, "%Y-%m-%d %H:%M:%S"))) continue;
    const std::time_t time = timegm(&stamp);
    went_back = went_back || (previous && *previous - time > 3500);
    previous = time;
  }
  EXPECT_TRUE(went_back) << result.stderr_text;

  const auto list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  std::vector<Event> typed;
  for (const auto& event : list) {
    if (event.data()["presses"] != 0) typed.push_back(event);
  }
  ASSERT_EQ(typed.size(), 3u) << all;
  for (std::size_t k = 0; k < typed.size(); ++k) {
    EXPECT_EQ(typed[k].data()["presses"], k + 1) << all;
    // Five seconds, give or take a late wake-up on a loaded machine.
    EXPECT_GT(typed[k].duration(), 3s) << all;
    EXPECT_LT(typed[k].duration(), 7s) << all;
    if (k > 0) {
      // Where the one before ended, as the server keeps it (to the millisecond).
      const auto previous_end = typed[k - 1].timestamp() + typed[k - 1].duration();
      EXPECT_LE(std::chrono::abs(typed[k].timestamp() - previous_end), 1ms) << all;
    }
  }
}

TEST_F(InputProgram, SaysOnWaylandThatItSeesOnlyX11Input) {
  const auto warning = "[WARNING]: Wayland session: only the input of X11 programs (under "
                       "XWayland) is counted; keys and pointer in Wayland windows are not seen";
  for (const auto& [type, wayland, warned] :
       {std::tuple{"wayland", "wayland-0", true}, {"x11", "", false}}) {
    // Set before the watcher starts, since a child takes its environment at birth. It still runs
    // on the virtual X display; the variables only change how it judges the session.
    const hl_testsupport::ScopedEnvironment session(
        {{"XDG_SESSION_TYPE", type}, {"WAYLAND_DISPLAY", wayland}});
    Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
    std::this_thread::sleep_for(1s);  // past its start, where it would say so
    const auto result = watcher.stop(SIGTERM);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stderr_text.find(warning) != std::string::npos, warned) << result.stderr_text;
  }
}

TEST_F(InputProgram, WithoutItsDisplayItEndsWithOneLine) {
  const hl_testsupport::ScopedEnvironment display(
      std::map<std::string, std::optional<std::string>>{{"DISPLAY", ":9999"}});
  Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
  const auto result = watcher.wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.stderr_text.find("[ERROR]: Cannot open the X display ':9999': no X server "
                                    "there, or DISPLAY is not set  ("),
            std::string::npos)
      << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("Unhandled exception"), std::string::npos)
      << result.stderr_text;
}

TEST_F(InputProgram, ASecondInstanceStopsAtOnce) {
  Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
  wait_started();
  Process second(HL_WATCHER_INPUT_PATH, {"--testing"});
  // No signal is sent: the second instance has to end by itself while the first goes on.
  const auto refused = second.wait();
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_EQ(watcher.stop(SIGTERM).exit_status, 0);
}

TEST_F(InputProgram, WhenTheDisplayGoesItFlushesAndEndsAndTheNextSessionStartsAtOnce) {
  {
    // A display of its own, which can end without taking the shared one from later tests.
    hl_testsupport::VirtualDisplay session;
    Process watcher(HL_WATCHER_INPUT_PATH, {"--testing"});
    wait_started();
    into_next_window(1.0);
    {
      // Scoped so that the test's own input connection is gone before the display is.
      hl_testsupport::XTestInput input;
      input.key_presses(7);
    }
    std::this_thread::sleep_for(1s);
    // The end of the session, mid-window; nobody sends a signal.
    hl_testsupport::expect_ends_with_the_session(session, watcher);
  }
  // The loss of the display takes the same way out as a signal, through the stop flag, so the
  // window so far is still sent.
  EXPECT_EQ(totals()["presses"], 7);
  // The next session's watcher is not kept out by the old one's lock.
  hl_testsupport::expect_next_session_starts(HL_WATCHER_INPUT_PATH);
}

// Held in its first request, it stops at once and keeps the input of the window so far.
INSTANTIATE_TEST_SUITE_P(InputProgram, StopsAtOnceWhateverTheServerDoes,
                         ::testing::Values(hl_testsupport::StopCase{
                             .program = HL_WATCHER_INPUT_PATH,
                             .args = {"--testing"},
                             .prepare = [](hl_testsupport::TestServer&) -> std::shared_ptr<void> {
                               hl_testsupport::display_for_tests();
                               return nullptr;
                             },
                             .before_stop =
                                 [] {
                                   hl_testsupport::XTestInput input;
                                   input.key_presses(3);
                                   std::this_thread::sleep_for(300ms);
                                 },
                             .kept =
                                 [](const std::string& row, int port) {
                                   int presses = 0;
                                   for (const auto& event :
                                        hl_testsupport::queued_events("hl-watcher-input", port)) {
                                     presses += event.data()["presses"].get<int>();
                                     // Each window keeps its own times while the server holds the
                                     // first request.
                                     if (event.data()["presses"] != 0) {
                                       EXPECT_GT(event.duration(), 100ms) << row;
                                     }
                                   }
                                   EXPECT_EQ(presses, 3) << row;
                                 }}),
                         hl_testsupport::stop_case_name);

TEST_F(InputProgram, ANameLookupThatNeverAnswersCannotHoldTheStop) {
  // The program in a mount namespace of its own, whose resolver asks a loopback address
  // where a socket takes the questions and never answers.
  hl_testsupport::SilentResolver resolver;
  hl_testsupport::point_client_config_at(server.port());
  {
    std::ofstream config(hl_core::get_config_dir("hl-client") + "/hl-client.toml");
    config << "[server-testing]\nhostname = \"hourloom.lookup-hangs.example\"\nport = \"5666\"\n";
  }
  // exec puts the program in the shell's place, so the SIGTERM reaches it and not a waiting shell;
  // "$0" is the path given after the script. The bind mount is seen only in the new namespace.
  Process watcher("/usr/bin/unshare",
                  {"-m", "sh", "-c",
                   "mount --bind '" + resolver.config_file() +
                       "' /etc/resolv.conf && exec \"$0\" --testing",
                   HL_WATCHER_INPUT_PATH});
  hl_testsupport::XTestInput input;
  ASSERT_TRUE(resolver.wait_for_question(20s));  // the sender thread's lookup hangs now
  input.key_presses(2);
  std::this_thread::sleep_for(300ms);
  const auto before = std::chrono::steady_clock::now();
  const auto result = watcher.stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - before;
  std::printf("SIGTERM to exit with a name lookup hanging: %.0f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
}

}  // namespace
}  // namespace hl_watcher_input
