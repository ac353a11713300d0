// The AFK watcher: settings precedence, and the program for real under a virtual display with
// XTest input, against the stand-in server.
#include "hl_watcher_afk/afk.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "hl_client/persist_queue.hpp"
#include "hl_client/request_queue.hpp"
#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_transform/heartbeats.hpp"
#include "testsupport/canned_server.hpp"
#include "testsupport/file_modes_posix.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/process.hpp"
#include "testsupport/stop_suite.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"

namespace hl_watcher_afk {
namespace {

using hl_core::Event;
using hl_testsupport::Process;
using hl_testsupport::StopsAtOnceWhateverTheServerDoes;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path config_file() {
  return fs::path(hl_core::get_config_dir("hl-watcher-afk")) / "hl-watcher-afk.toml";
}

Args parse(std::vector<std::string> words) {
  std::vector<const char*> argv = {"hl-watcher-afk"};
  for (const auto& word : words) argv.push_back(word.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

TEST(AfkSettings, PrecedenceAndDefaults) {
  fs::remove(config_file());
  const struct {
    const char* name;
    const char* file;  // the user's file, or null for none
    std::vector<std::string> args;
    double timeout;
    double poll_time;
    const char* pulsetime;
  } rows[] = {
      {"no options", nullptr, {}, 180, 5, "185"},
      {"testing", nullptr, {"--testing"}, 20, 1, "21"},
      {"zero falls back to the file", nullptr, {"--timeout", "0"}, 180, 5, "185"},
      {"the file over the defaults", "[hl-watcher-afk]\ntimeout = 300\n", {}, 300, 5, "305"},
      {"the command line over the file", "[hl-watcher-afk]\ntimeout = 300\n",
       {"--timeout", "60", "--poll-time", "2.5"}, 60, 2.5, "62.5"},
      {"testing reads its own section", "[hl-watcher-afk-testing]\npoll_time = 0.5\n",
       {"--testing"}, 20, 0.5, "20.5"},
  };
  int port = 10000;
  for (const auto& row : rows) {
    fs::remove(config_file());
    if (row.file) std::ofstream(config_file()) << row.file;
    Args args = parse(row.args);
    const Settings settings(load_config_section(args.testing), args.timeout, args.poll_time);
    EXPECT_EQ(settings.timeout, row.timeout) << row.name;
    EXPECT_EQ(settings.poll_time, row.poll_time) << row.name;
    // The pulse time as a heartbeat carries it: a server of its own per row, nothing sent.
    args.host = "127.0.0.1";
    args.port = std::to_string(++port);
    {
      hl_core::RealClock clock;
      AFKWatcher watcher(clock, args, args.testing);
      watcher.ping(false, hl_core::now());
    }  // the pending heartbeat goes to the queue file
    hl_client::PersistQueue queue(hl_client::RequestQueue::queue_path("hl-watcher-afk",
                                                                      args.testing),
                                  "http://127.0.0.1:" + *args.port);
    const auto record = queue.get();
    ASSERT_TRUE(record.has_value()) << row.name;
    const std::string endpoint = record->endpoint;
    EXPECT_EQ(endpoint.substr(endpoint.find("pulsetime=") + 10), row.pulsetime) << row.name;
  }
  // The first load wrote the commented template.
  fs::remove(config_file());
  parse({});
  std::ifstream in(config_file());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "[hl-watcher-afk]\n#timeout = 180\n#poll_time = 5\n\n[hl-watcher-afk-testing]\n"
            "#timeout = 20\n#poll_time = 1");
  try {
    Settings(load_config_section(false), 3, 5);
    FAIL() << "a timeout below the poll time was taken";
  } catch (const SettingsError& error) {
    EXPECT_STREQ(error.what(), "");
  }
  EXPECT_THROW(parse({"--timeout", "soon"}), ArgsExit);
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AfkSettings, ValuesThatCannotWorkAreRefusedNamingTheFileAndKey) {
  const std::string file = config_file().string();
  const std::string rule = "must be a number of seconds above 0 and at most 1e9";
  for (const auto& [text, key] : std::vector<std::pair<std::string, std::string>>{
           {"timeout = -1", "timeout"},
           {"poll_time = -2", "poll_time"},
           {"poll_time = 0", "poll_time"},
           {"timeout = inf", "timeout"},
           {"timeout = nan", "timeout"},
           {"timeout = 1e308", "timeout"},
           {"timeout = 9223372036854775807", "timeout"},
           {"timeout = \"5\"", "timeout"},
       }) {
    std::ofstream(config_file()) << "[hl-watcher-afk]\n" << text << "\n";
    try {
      Settings settings(load_config_section(false));
      ADD_FAILURE() << "accepted " << text;
    } catch (const hl_core::ConfigError& error) {
      EXPECT_EQ(std::string(error.what()), file + ": \"" + key + "\" " + rule) << text;
    }
  }
  fs::remove(config_file());
  EXPECT_THROW(Settings(load_config_section(false), -1.0), std::invalid_argument);
}

TEST(AfkTable, TheTimeoutItselfCountsAsAfk) {
  const struct {
    const char* name;
    std::vector<double> idle;  // what the source says at each poll
    int became;
    int back;
  } rows[] = {
      {"just under the timeout", {0, 19.999}, 0, 0},
      {"exactly the timeout", {0, 20}, 1, 0},
      {"the timeout, then input", {0, 20, 0}, 1, 1},
  };
  for (const auto& row : rows) {
    hl_testsupport::LogCapture log;
    Args args;
    args.host = "127.0.0.1";
    args.port = "1";  // nothing is sent: the heartbeats stay queued
    args.timeout = 20;
    args.poll_time = 0.001;
    std::size_t polls = 0;
    AFKWatcher* self = nullptr;
    hl_core::RealClock clock;
    hl_input::FunctionIdleSource source([&]() -> std::optional<double> {
      if (polls + 1 == row.idle.size()) self->stop(StopReason::kTerminate);
      return row.idle.at(polls++);
    });
    AFKWatcher watcher(clock, args, true, &source);
    self = &watcher;
    watcher.heartbeat_loop();
    EXPECT_EQ(log.count("[INFO ]: Became AFK"), row.became) << row.name;
    EXPECT_EQ(log.count("[INFO ]: No longer AFK"), row.back) << row.name;
  }
}

// Each poll reads the idleness in whole milliseconds, so one input comes out a millisecond or so
// apart from poll to poll. The watcher's heartbeats, merged as the server merges them, give
// events that take turns and never overlap, through four returns from AFK.
TEST(AfkTable, ReturnsFromAfkNeverOverlapTheWatchersOwnEvents) {
  hl_testsupport::LogCapture log;
  Args args;
  args.host = "127.0.0.1";
  args.port = "3";  // nothing is sent: the heartbeats stay queued
  args.timeout = 0.2;
  args.poll_time = 0.02;
  {
    hl_core::VirtualClock clock(hl_core::now(), 1);
    hl_core::Instant input = clock.now();
    int polls = 0;
    AFKWatcher* self = nullptr;
    hl_input::FunctionIdleSource source([&]() -> std::optional<double> {
      const int k = polls++;
      if (k == 100) self->stop(StopReason::kTerminate);
      const auto now = clock.now();
      if (k % 25 < 5) input = now - 3ms;  // typing for 5 polls, then 20 polls away
      const double wobble = (k % 3 - 1) * 0.001;
      return std::max(0.0, std::chrono::duration<double>(now - input).count() + wobble);
    });
    AFKWatcher watcher(clock, args, true, &source);
    self = &watcher;
    std::thread loop([&] { watcher.heartbeat_loop(); });
    while (!clock.stopped()) clock.advance(20ms);
    loop.join();
  }  // the pending heartbeat goes to the queue file
  EXPECT_EQ(log.count("[INFO ]: Became AFK"), 4);
  EXPECT_EQ(log.count("[INFO ]: No longer AFK"), 4);

  hl_client::PersistQueue queue(hl_client::RequestQueue::queue_path("hl-watcher-afk", true),
                                "http://127.0.0.1:3");
  std::vector<Event> stored;
  while (const auto record = queue.get()) {
    const Event beat = Event::from_json_dict(hl_core::Json::parse(record->data));
    if (stored.empty() || !hl_transform::heartbeat_merge(stored.back(), beat, 0.22)) {
      stored.push_back(beat);
    }
  }
  std::string all;
  for (const auto& event : stored) all += hl_core::to_string(event) + "\n";
  ASSERT_EQ(stored.size(), 9u) << all;
  for (std::size_t k = 1; k < stored.size(); ++k) {
    EXPECT_NE(stored[k].data()["status"], stored[k - 1].data()["status"]) << all;
    EXPECT_GE(stored[k].timestamp(), stored[k - 1].timestamp() + stored[k - 1].duration())
        << all;
  }
}

class AfkProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hl_testsupport::display_for_tests();
    hl_testsupport::point_client_config_at(server.port());
    fs::remove(config_file());
  }
  std::string bucket() const { return "hl-watcher-afk_" + hl_client::machine_hostname(); }
  std::vector<Event> events() {
    hl_client::HourloomClient reader("afk-reader", true, "127.0.0.1",
                                     std::to_string(server.port()));
    auto list = reader.get_events(bucket());
    std::reverse(list.begin(), list.end());
    return list;
  }

  hl_testsupport::TestServer server;
};

TEST_F(AfkProgram, InputIdlenessAndInputAgain) {
  Process watcher(HL_WATCHER_AFK_PATH,
                  {"--testing", "--verbose", "--timeout", "2", "--poll-time", "0.5"});
  std::this_thread::sleep_for(1500ms);  // its one-second wait, then the first polls
  hl_testsupport::XTestInput input;
  for (int k = 0; k < 4; ++k) {
    input.key_presses(1);
    std::this_thread::sleep_for(250ms);
  }
  const auto last_input = hl_core::now();
  std::this_thread::sleep_for(4s);  // idle: AFK after 2 s
  input.key_presses(1);
  std::this_thread::sleep_for(1500ms);
  const auto result = watcher.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;

  std::vector<Event> list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  const auto status = [](const Event& e) { return e.data()["status"].get<std::string>(); };
  // The switch back sends "not-afk" 1 ms after the last input, and the next polls extend that
  // event: one each, taking turns.
  ASSERT_EQ(list.size(), 3u) << all;
  EXPECT_EQ(status(list[0]), "not-afk") << all;
  EXPECT_EQ(status(list[1]), "afk") << all;
  EXPECT_EQ(status(list[2]), "not-afk") << all;
  // Not AFK up to the last input (seen at a poll, so within one poll after it), AFK from 1 ms
  // later, growing to the input that ended it. Each poll reads the last input as now minus
  // whole milliseconds of idleness, so polls may place it 1 ms apart: the gap is 0 or 1 ms,
  // never an overlap.
  const auto first_end = list[0].timestamp() + list[0].duration();
  EXPECT_LE(std::chrono::abs(first_end - last_input), 1500ms) << all;
  EXPECT_GE(list[1].timestamp(), first_end) << all;
  EXPECT_LE(list[1].timestamp(), first_end + 1ms) << all;
  EXPECT_GE(list[1].duration(), 3s) << all;
  const auto afk_end = list[1].timestamp() + list[1].duration();
  EXPECT_EQ(list[2].timestamp(), afk_end + 1ms) << all;

  const std::string log = read(*hl_core::get_latest_log_file("hl-watcher-afk", true));
  EXPECT_NE(log.find("[INFO ]: hl-watcher-afk started"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO ]: Became AFK"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO ]: No longer AFK"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO ]: hl-watcher-afk stopped by termination signal"), std::string::npos)
      << log;
  // Idle times are written as plain decimals, however small.
  const std::string seconds = "Seconds since last input: ";
  int lines = 0;
  for (auto at = log.find(seconds); at != std::string::npos; at = log.find(seconds, at + 1)) {
    const std::string value = log.substr(at + seconds.size(), log.find(' ', at + seconds.size()) -
                                                                  at - seconds.size());
    EXPECT_EQ(value.find_first_not_of("0123456789."), std::string::npos) << value;
    ++lines;
  }
  EXPECT_GT(lines, 0);
}

// The wall clock set back an hour while the user types, and two hours ahead while they are away,
// on a virtual clock with a scripted idle source, heartbeats sent to the stand-in server: the
// events keep their true lengths through the step back (where they all stayed at the newest
// timestamp with no length), never overlap nor change order, and none covers the step ahead.
TEST_F(AfkProgram, AWallClockSetBackOrAheadKeepsTheEventsLengths) {
  Args args;
  args.host = "127.0.0.1";
  args.port = std::to_string(server.port());
  args.timeout = 20;
  args.poll_time = 1;
  hl_core::VirtualClock clock(hl_core::now(), 1);
  // Typing for the first 30 s of true time, away until 60 s, typing again until 70 s.
  hl_input::FunctionIdleSource source([&]() -> std::optional<double> {
    const double at = std::chrono::duration<double>(clock.monotonic()).count();
    return at < 30 ? 0.0 : at < 60 ? at - 30 : 0.0;
  });
  AFKWatcher watcher(clock, args, true, &source);
  std::thread loop([&] { watcher.run(); });
  clock.wait_until_idle();
  const auto advance_to = [&](hl_core::Duration monotonic) {
    while (clock.monotonic() < monotonic) clock.advance(std::chrono::milliseconds(1000));
  };
  advance_to(15500ms);
  clock.step(-std::chrono::hours(1));
  advance_to(45500ms);
  clock.step(std::chrono::hours(2));
  advance_to(70s);
  watcher.stop(StopReason::kTerminate);
  loop.join();
  // What the stop's moment did not deliver goes now.
  watcher.client->create_bucket(watcher.bucketname, "afkstatus", true);
  watcher.client->connect();
  hl_testsupport::eventually(
      [&] {
        try {
          const auto got = events();
          return !got.empty() && got.back().duration() >= 9s;
        } catch (const hl_client::HttpStatusError&) {
          return false;  // no bucket yet
        }
      },
      30s);

  const std::vector<Event> list = events();
  std::string all;
  for (const auto& event : list) all += hl_core::to_string(event) + "\n";
  ASSERT_GE(list.size(), 3u) << all;
  for (std::size_t k = 0; k < list.size(); ++k) {
    EXPECT_LT(list[k].duration(), 1min) << "an event covers the step ahead: " << all;
    if (k == 0) continue;
    EXPECT_GE(list[k].timestamp(), list[k - 1].timestamp() + list[k - 1].duration()) << all;
  }
  // Typing from the first poll (1 s) to 30 s, then away to 60 s: the step back in the middle
  // of the typing changes neither length.
  EXPECT_EQ(list[0].data()["status"], "not-afk") << all;
  EXPECT_GE(list[0].duration(), 28s) << all;
  EXPECT_EQ(list[1].data()["status"], "afk") << all;
  EXPECT_GE(list[1].duration(), 28s) << all;
  EXPECT_EQ(list[1].timestamp(), list[0].timestamp() + list[0].duration() + 1ms) << all;
  // Typing again after the step ahead, placed past a gap of an hour.
  EXPECT_EQ(list.back().data()["status"], "not-afk") << all;
  EXPECT_GE(list.back().duration(), 9s) << all;
  EXPECT_GE(list.back().timestamp() - (list[1].timestamp() + list[1].duration()),
            std::chrono::hours(1))
      << all;
}

TEST_F(AfkProgram, ATimeoutBelowThePollTimeStopsItAtStart) {
  Process watcher(HL_WATCHER_AFK_PATH, {"--testing", "--timeout", "3", "--poll-time", "5"});
  const auto result = watcher.wait();
  EXPECT_EQ(result.exit_status, 1) << result.stderr_text;  // the unhandled error, not a crash
  const std::string log = read(*hl_core::get_latest_log_file("hl-watcher-afk", true));
  EXPECT_NE(log.find("[ERROR]: Unhandled exception  (root:"), std::string::npos) << log;
  EXPECT_NE(log.find("hl_watcher_afk::SettingsError: "), std::string::npos) << log;
}

TEST_F(AfkProgram, RefusesAtStartWhatCannotWork) {
  const std::string rule = "must be a number of seconds above 0 and at most 1e9";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } rows[] = {
      {{"--timeout", "-1"}, 2, "--timeout: " + rule + " (0: the file's value), not -1"},
      {{"--poll-time", "-2"}, 2, "--poll-time: " + rule + " (0: the file's value), not -2"},
      {{"--timeout", "inf"}, 2, "--timeout: " + rule + " (0: the file's value), not inf"},
      {{"--timeout", "nan"}, 2, "--timeout: " + rule + " (0: the file's value), not nan"},
      {{"--timeout", "1e308"}, 2, "--timeout: " + rule + " (0: the file's value), not 1e308"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--testing"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Process watcher(HL_WATCHER_AFK_PATH, args);
    const auto result = watcher.wait();
    EXPECT_EQ(result.exit_status, row.status) << row.message << result.stderr_text;
    EXPECT_NE(result.stderr_text.find(row.message), std::string::npos) << result.stderr_text;
  }
  // A settings file that is a folder.
  fs::remove(config_file());
  fs::create_directories(config_file());
  Process watcher(HL_WATCHER_AFK_PATH, {"--testing"});
  const auto result = watcher.wait();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.stderr_text, config_file().string() + ": not a regular file\n");
  fs::remove(config_file());
}

using hl_testsupport::mode_of;

TEST_F(AfkProgram, ItsFilesAreTheUsersAloneAndAReadOnlyQueueFileIsNamedUntilMended) {
  const hl_testsupport::ScopedUmask umask;
  const fs::path queue = hl_client::RequestQueue::queue_path("hl-watcher-afk", true);
  const auto beside = [&queue](const char* suffix) { return fs::path(queue.string() + suffix); };
  const std::vector<std::string> args = {"--testing", "--poll-time", "0.2"};
  // Past the queue's opening: the sender is made after it.
  const auto talking = [this] { return !server.requests().empty(); };
  {
    Process watcher(HL_WATCHER_AFK_PATH, args);
    EXPECT_TRUE(hl_testsupport::eventually(
        [&] { return talking() && fs::exists(beside("-wal")) && fs::exists(beside("-shm")); }));
    const fs::path data = hl_core::get_data_dir();
    const fs::path cache = hl_core::get_cache_dir();
    const struct {
      fs::path path;
      const char* mode;
    } rows[] = {
        {data, "0700"},
        {queue.parent_path().parent_path(), "0700"},
        {queue.parent_path(), "0700"},
        {queue, "0600"},
        {beside("-wal"), "0600"},
        {beside("-shm"), "0600"},
        {cache / "client_locks", "0700"},
        {cache / "client_locks" /
             ("hl-watcher-afk-at-127.0.0.1-on-" + std::to_string(server.port())),
         "0600"},
        {cache / "log" / "hl-watcher-afk", "0700"},
        {*hl_core::get_latest_log_file("hl-watcher-afk", true), "0600"},
        {config_file().parent_path(), "0700"},
        {config_file(), "0600"},  // the first-run template
    };
    for (const auto& row : rows) EXPECT_EQ(mode_of(row.path), row.mode) << row.path;
    for (const auto& entry : fs::directory_iterator(queue.parent_path())) {
      EXPECT_EQ(mode_of(entry.path()), "0600") << entry.path();  // the stretch notes too
    }
    EXPECT_EQ(watcher.stop(SIGTERM).exit_status, 0);
  }

  fs::permissions(queue, fs::perms(0444));
  Process refused(HL_WATCHER_AFK_PATH, args);
  const auto result = refused.wait();
  EXPECT_EQ(result.exit_status, 1);
  const std::string line = "[ERROR]: The queue file '" + queue.string() +
                           "' is read-only (the file 0400): run chmod 600 '" + queue.string() +
                           "'  (";
  EXPECT_NE(result.stderr_text.find(line), std::string::npos) << result.stderr_text;

  fs::permissions(queue, fs::perms(0644));
  server.clear_requests();
  Process mended(HL_WATCHER_AFK_PATH, args);
  EXPECT_TRUE(hl_testsupport::eventually(talking));
  EXPECT_EQ(mended.stop(SIGTERM).exit_status, 0);
  EXPECT_EQ(mode_of(queue), "0600");
}

TEST_F(AfkProgram, StopsWhenItsParentEnds) {
  // A shell starts the watcher and ends; the watcher goes to another parent.
  const std::string command = std::string("\"") + HL_WATCHER_AFK_PATH +
                              "\" --testing --timeout 2 --poll-time 0.2 & echo $!; sleep 2";
  Process shell("/bin/sh", {"-c", command});
  const auto pid_line = shell.read_line(10s);
  ASSERT_TRUE(pid_line.has_value());
  const pid_t watcher = std::stoi(*pid_line);
  EXPECT_EQ(shell.wait().exit_status, 0);
  hl_testsupport::eventually([&] { return kill(watcher, 0) != 0; }, 10s);
  EXPECT_NE(kill(watcher, 0), 0) << "still running";
  const std::string log = read(*hl_core::get_latest_log_file("hl-watcher-afk", true));
  EXPECT_NE(log.find("[INFO ]: afkwatcher stopped because parent process died"),
            std::string::npos)
      << log;
}

TEST_F(AfkProgram, WhenTheDisplayGoesItFlushesAndEnds) {
  {
    hl_testsupport::VirtualDisplay session;
    Process watcher(HL_WATCHER_AFK_PATH, {"--testing", "--timeout", "20", "--poll-time", "0.2"});
    std::this_thread::sleep_for(1500ms);
    {
      hl_testsupport::XTestInput input;
      input.key_presses(3);
    }
    std::this_thread::sleep_for(500ms);
    // The end of the session, mid-window; nobody sends a signal.
    hl_testsupport::expect_ends_with_the_session(session, watcher);
  }
  const auto list = events();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().data()["status"], "not-afk");
  // The next session's watcher is not kept out by the old one's lock.
  hl_testsupport::expect_next_session_starts(HL_WATCHER_AFK_PATH);
}

// Polling with the sender held, it stops at once and keeps the status it had.
INSTANTIATE_TEST_SUITE_P(AfkProgram, StopsAtOnceWhateverTheServerDoes,
                         ::testing::Values(hl_testsupport::StopCase{
                             .program = HL_WATCHER_AFK_PATH,
                             .args = {"--testing", "--timeout", "20", "--poll-time", "0.2"},
                             .held = 2s,  // its one-second wait, then polls with the sender held
                             .prepare = [](hl_testsupport::TestServer&) -> std::shared_ptr<void> {
                               hl_testsupport::display_for_tests();
                               fs::remove(config_file());
                               return nullptr;
                             },
                             .kept =
                                 [](const std::string& row, int port) {
                                   const auto queued =
                                       hl_testsupport::queued_events("hl-watcher-afk", port);
                                   ASSERT_FALSE(queued.empty()) << row;
                                   EXPECT_EQ(queued.back().data()["status"], "not-afk") << row;
                                 }}),
                         hl_testsupport::stop_case_name);

}  // namespace
}  // namespace hl_watcher_afk
