// hl-notify as a real program: against the stand-in server, showing notifications to a real
// notification service on a private bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "hl_client/classes.hpp"
#include "hl_client/client.hpp"
#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/files.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/breaks.hpp"
#include "hl_notify/hold.hpp"
#include "hl_notify/service.hpp"
#include "testsupport/canned_server.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_compositor.hpp"
#include "testsupport/idle_monitor.hpp"
#include "testsupport/notification_services.hpp"
#include "testsupport/process.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/stop_suite.hpp"
#include "testsupport/temp_home.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/tray_watcher.hpp"
#include "testsupport/virtual_display.hpp"
#include "testsupport/wait.hpp"
#include "testsupport/window_manager.hpp"

namespace hl_notify {
namespace {

using hl_core::Event;
using hl_core::Json;
using hl_testsupport::Process;
using hl_testsupport::StopsAtOnceWhateverTheServerDoes;
using std::chrono::hours;
using std::chrono::minutes;

// Collects lines until read_line yields nothing. The 20 s apply to each line, not to the whole
// output, so callers can drain a slow program before they call wait() for its exit status.
std::vector<std::string> stdout_lines(Process& process) {
  std::vector<std::string> lines;
  while (auto line = process.read_line(std::chrono::seconds(20))) lines.push_back(*line);
  return lines;
}

// The worked example of a check-in, in the current offset day: 5 h in all, 3 h of work,
// 1 h of media, 54 min uncategorised and 6 min of chat.
void seed_worked_example(int port) {
  hl_client::HourloomClient client("seeder", true, "127.0.0.1", std::to_string(port));
  const std::string window = "hl-watcher-window_desk";
  const std::string afk = "hl-watcher-afk_desk";
  client.create_bucket(window, "currentwindow");
  client.create_bucket(afk, "afkstatus");
  Instant at = offset_day_start(offset_day(hl_core::now()));
  client.insert_event(afk, Event(nullptr, at, hours(5), {{"status", "not-afk"}}));
  const std::vector<std::pair<Duration, Json>> spans = {
      {hours(3), {{"app", "vim"}, {"title", "main.cpp"}}},
      {minutes(54), {{"app", "gedit"}, {"title", "shopping list"}}},
      {hours(1), {{"app", "firefox"}, {"title", "YouTube"}}},
      {minutes(6), {{"app", "Slack"}, {"title", "general"}}},
  };
  for (const auto& [span, data] : spans) {
    client.insert_event(window, Event(nullptr, at, span, data));
    at += span;
  }
}

std::string http_ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The day's answer as a server gives it: an hour of one category.
std::string day_answer(const std::string& category) {
  return R"([{"duration": 3600.0, "cat_events": [{"data": {"$category": [")" + category +
         R"("]}, "duration": 3600.0}]}])";
}

// A server for the host "desk" whose answer to the day's query holds a byte that is not UTF-8
// (a window title in Latin-1); it has no category rules, and an empty list for the rest.
class Latin1Server {
 public:
  Latin1Server() {
    canned.answer("/api/0/info", http_ok(R"({"hostname": "desk", "testing": true})"));
    canned.answer("/api/0/settings", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}");
    canned.answer("/api/0/query", http_ok(day_answer("Caf\xE9")));
  }
  /// From now on the day's answer can be read.
  void mend() { canned.answer("/api/0/query", http_ok(day_answer("Work"))); }
  std::string query_url() const { return canned.url() + "/api/0/query/"; }

  hl_testsupport::CannedServer canned{http_ok("[]")};
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override { hl_testsupport::point_client_config_at(server.port()); }
  void seed_worked_example() { hl_notify::seed_worked_example(server.port()); }

  // Declared before the daemon and used by SetUp; a test may stop it, start it again or make its
  // replies slow.
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::NotificationDaemon daemon{hl_testsupport::session_bus_for_tests().address()};
};

TEST_F(Program, CheckinShowsAndPrintsTheDayAndExits) {
  seed_worked_example();
  Process checkin(HL_NOTIFY_PATH, {"checkin", "--testing"});
  const std::vector<std::string> expected = {"- All: 5h", "- Work: 3h", "- Media: 1h",
                                             "- Uncategorized: 54m"};
  EXPECT_EQ(stdout_lines(checkin), expected);
  const auto result = checkin.wait();
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  ASSERT_EQ(daemon.received().size(), 1u);
  EXPECT_EQ(daemon.received()[0].app_name, "HL");
  EXPECT_EQ(daemon.received()[0].summary, "Time today");
  EXPECT_EQ(daemon.received()[0].body, "- All: 5h\n- Work: 3h\n- Media: 1h\n- Uncategorized: 54m");
  // Its lines once, without INFO lines beside them: those are the log file's.
  EXPECT_EQ(result.stderr_text.find("[INFO ]"), std::string::npos) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("- All: 5h"), std::string::npos) << result.stderr_text;
  const auto log_file = hl_core::get_latest_log_file("hl-notify", true);
  ASSERT_TRUE(log_file);
  std::ifstream file(*log_file);
  const std::string logged(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(logged.find("[INFO ]: Starting...  (hl_notify.main:"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[INFO ]: Showing: \"Time today - - All: 5h"), std::string::npos) << logged;
  // Asked for, they show.
  for (const auto& args : {std::vector<std::string>{"-v", "checkin", "--testing"},
                           std::vector<std::string>{"checkin", "--testing"}}) {
    const hl_testsupport::ScopedEnvironment level(
        {{"LOG_LEVEL", args[0] == "-v" ? std::nullopt : std::optional<std::string>("INFO")}});
    Process asked(HL_NOTIFY_PATH, args);
    stdout_lines(asked);
    const auto said = asked.wait();
    EXPECT_NE(said.stderr_text.find("[INFO ]: Starting...  (hl_notify.main:"), std::string::npos)
        << args[0] << said.stderr_text;
  }
}

// Testing mode, named before the command or after it, takes the category rules from the
// testing section's server too, not from the normal one (here nothing listens there).
TEST_F(Program, TestingModeReadsTheRulesOfItsOwnServer) {
  seed_worked_example();
  hl_client::HourloomClient client("seeder", true, "127.0.0.1", std::to_string(server.port()));
  client.set_setting("classes", Json::array({Json{{"name", {"Deep Work"}},
                                                  {"rule", {{"type", "regex"}, {"regex", "vim"}}}}}));
  std::ofstream(hl_core::get_config_dir("hl-client") / std::filesystem::path("hl-client.toml"))
      << "[server]\nhostname = \"127.0.0.1\"\nport = \"1\"\n\n[server-testing]\n"
      << "hostname = \"127.0.0.1\"\nport = \"" << server.port() << "\"\n";
  for (const auto& args : {std::vector<std::string>{"checkin", "--testing"},
                           std::vector<std::string>{"--testing", "checkin"}}) {
    Process checkin(HL_NOTIFY_PATH, args);
    const auto lines = stdout_lines(checkin);
    EXPECT_EQ(checkin.wait().exit_status, 0) << args[0];
    EXPECT_EQ(lines, (std::vector<std::string>{"- All: 5h", "- Deep Work: 3h",
                                               "- Uncategorized: 2h"}))
        << args[0];
  }
  // And the service its own snooze file: held by the testing snooze, not by the normal one.
  write_snooze(snooze_file(true), hl_core::now() + hours(1));
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Snoozed until "));
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  EXPECT_TRUE(daemon.received().size() == 2u) << "only the two check-ins above";
  write_snooze(snooze_file(true), std::nullopt);
}

// Goes through the service's whole life once per signal: start, refuse a second instance, let a
// one-shot command run beside it, stop. The second round also shows that the first one's lock did
// not outlive its process.
TEST_F(Program, TheServiceHoldsItsLockAndStopsCleanlyOnSignals) {
  seed_worked_example();
  for (const int signal : {SIGTERM, SIGINT}) {
    // Without this, the wait in the second round would be satisfied by notifications of the first.
    daemon.clear();
    Process service(HL_NOTIFY_PATH, {"start", "--testing"});
    // The start-up check-ins (today's; yesterday had nothing) mean it is up.
    ASSERT_TRUE(daemon.wait_for(1));
    // Started only once the first service has shown something, so it is certain which of the two
    // holds the lock.
    Process second(HL_NOTIFY_PATH, {"start", "--testing"});
    const auto refused = second.wait();
    EXPECT_EQ(refused.exit_status, 255);
    EXPECT_NE(refused.stderr_text.find("Another instance is already running, quitting."),
              std::string::npos)
        << refused.stderr_text;
    // A one-shot check-in runs beside the service.
    Process checkin(HL_NOTIFY_PATH, {"checkin", "--testing"});
    EXPECT_EQ(checkin.wait().exit_status, 0);

    // The clock starts right before the signal and is read once the process has ended, so the 3 s
    // cover the whole shutdown.
    const auto before = std::chrono::steady_clock::now();
    const auto stopped = service.stop(signal);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
    // The log must name the signal that was sent, which tells a handled signal from an exit for
    // another reason.
    EXPECT_NE(stopped.stderr_text.find(signal == SIGTERM ? "Stopping on SIGTERM"
                                                         : "Stopping on SIGINT"),
              std::string::npos)
        << stopped.stderr_text;
  }
}

// Held in a request, the service stops at once; the server answers, but its queries take long.
INSTANTIATE_TEST_SUITE_P(Program, StopsAtOnceWhateverTheServerDoes,
                         ::testing::Values(hl_testsupport::StopCase{
                             .program = HL_NOTIFY_PATH,
                             .args = {"start", "--testing"},
                             .server_args = {"--hostname", "desk"},
                             .slow_path = "/query",
                             .prepare =
                                 [](hl_testsupport::TestServer& server) -> std::shared_ptr<void> {
                               seed_worked_example(server.port());
                               return std::make_shared<hl_testsupport::NotificationDaemon>(
                                   hl_testsupport::session_bus_for_tests().address());
                             }}),
                         hl_testsupport::stop_case_name);

// The notifier's call may take up to 25 s (kCallLimitMs), and the stop has to cancel it: the stop
// callback set with Notifier::set_stop cancels the GCancellable that the D-Bus call was given.
TEST_F(Program, AHungNotificationServiceCannotHoldTheStop) {
  seed_worked_example();
  // Set before the service starts, so that its very first notification already gets no answer.
  daemon.hang(true);
  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  ASSERT_TRUE(daemon.wait_for(1));  // the first check-in's call, which gets no answer
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  const auto stopped = service.stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - before;
  std::printf("hl-notify start, SIGTERM to exit with the notification service hung: %.0f ms\n",
              std::chrono::duration<double, std::milli>(took).count());
  // Passes only if the pending call was cancelled; waiting for its 25 s limit would take far
  // longer.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  daemon.hang(false);
}

TEST_F(Program, NoServerAtStartItWaitsForIt) {
  server.stop();
  Process service(HL_NOTIFY_PATH, {"--testing"});
  std::this_thread::sleep_for(std::chrono::seconds(4));  // tries at 0, 1 and 3 s
  server.start();
  seed_worked_example();
  ASSERT_TRUE(daemon.wait_for(1));  // within the next pause of 4 s
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  const std::string warning = "[WARNING]: Server not reachable, waiting for it: GET http://127.0.0.1:";
  const auto first = stopped.stderr_text.find(warning);
  EXPECT_NE(first, std::string::npos) << stopped.stderr_text;
  EXPECT_EQ(stopped.stderr_text.find(warning, first + 1), std::string::npos) << "warned once";
  EXPECT_NE(stopped.stderr_text.find("[WARNING]: Server reachable, starting"), std::string::npos);
  EXPECT_EQ(daemon.received()[0].summary, "Time today");
}

// With break reminders on, a cause at start-up that passes by itself is waited out with one
// WARNING, the check-in shows once it has passed, and a stop still ends the program at once.
TEST_F(Program, WithBreaksOnAStartUpFailureThatPassesIsWaitedOut) {
  hl_testsupport::display_for_tests();
  seed_worked_example();
  // What the running service has logged to its files so far.
  const auto logged = [] {
    std::string text;
    const std::filesystem::path dir = hl_core::get_log_dir("hl-notify");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) text += hl_core::read_file(entry.path());
    }
    return text;
  };
  const auto wait_for_log = [&](const std::string& line) {
    return hl_testsupport::eventually([&] { return logged().find(line) != std::string::npos; },
                                      std::chrono::seconds(10), std::chrono::milliseconds(50));
  };
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "[breaks]\nevery = \"50m\"\n";
  Latin1Server latin1;
  const struct {
    const char* name;
    std::function<void()> cause, cure;
    const char* warning;
    const char* over;
  } rows[] = {
      {"no notification service", [&] { daemon.vanish(); }, [&] { daemon.appear(); },
       "[WARNING]: No notification service yet, waiting for it: Could not show a notification: ",
       "[WARNING]: The notification service is there now"},
      {"a 500 to the day's query", [&] { server.inject_status(500, 1000, "/query"); },
       [&] { server.clear_faults(); },
       "[WARNING]: The server cannot give the day yet, waiting for it: ",
       "[WARNING]: The server gives the day now"},
      // Said in readable text that names the server, and waited out as any outage.
      {"an answer to the day's query that is not UTF-8",
       [&] { hl_testsupport::point_client_config_at(latin1.canned.port()); },
       [&] { latin1.mend(); },
       "[WARNING]: The server cannot give the day yet, waiting for it: the server's answer "
       "cannot be read (POST http://127.0.0.1:",
       "[WARNING]: The server gives the day now"},
  };
  for (const auto& row : rows) {
    daemon.clear();
    row.cause();
    Process service(HL_NOTIFY_PATH, {"start", "--testing"});
    std::this_thread::sleep_for(std::chrono::seconds(3));  // tries at 0, 1 and 3 s
    EXPECT_TRUE(service.running()) << row.name;
    EXPECT_TRUE(daemon.received().empty()) << row.name;
    row.cure();
    ASSERT_TRUE(daemon.wait_for(1)) << row.name;  // within the next pause of 4 s
    EXPECT_EQ(daemon.received()[0].summary, "Time today") << row.name;
    EXPECT_TRUE(wait_for_log(row.over)) << row.name;
    const auto before = std::chrono::steady_clock::now();
    kill(service.pid(), SIGTERM);
    const auto stopped = service.wait_for(std::chrono::seconds(20));
    ASSERT_TRUE(stopped.has_value()) << row.name << ": still running after SIGTERM";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3)) << row.name;
    EXPECT_EQ(stopped->exit_status, 0) << row.name << stopped->stderr_text;
    const auto first = stopped->stderr_text.find(row.warning);
    EXPECT_NE(first, std::string::npos) << row.name << stopped->stderr_text;
    EXPECT_EQ(stopped->stderr_text.find(row.warning, first + 1), std::string::npos)
        << row.name << ": warned once";
    EXPECT_EQ(stopped->stderr_text.find("[ERROR]"), std::string::npos)
        << row.name << stopped->stderr_text;
  }
  hl_testsupport::point_client_config_at(server.port());
  // A refusal that no waiting mends ends the program at once, break thread and all.
  server.inject_status(403, 1000, "/query");
  Process refused(HL_NOTIFY_PATH, {"start", "--testing"});
  const auto before = std::chrono::steady_clock::now();
  const auto result = refused.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(result.has_value()) << "a refused start is still running";
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(result->exit_status, 1) << result->stderr_text;
  server.clear_faults();
}

TEST_F(Program, NoWindowDataYetItWaitsForIt) {
  // A new install: the server runs, but no window watcher has made its bucket yet.
  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(service.running());
  EXPECT_TRUE(daemon.received().empty());
  seed_worked_example();
  ASSERT_TRUE(daemon.wait_for(1));  // within the next pause of 4 s
  EXPECT_EQ(daemon.received()[0].summary, "Time today");
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  const std::string warning =
      "[WARNING]: No window data yet: the server has no bucket hl-watcher-window_desk; waiting "
      "for it";
  const auto first = stopped.stderr_text.find(warning);
  EXPECT_NE(first, std::string::npos) << stopped.stderr_text;
  EXPECT_EQ(stopped.stderr_text.find(warning, first + 1), std::string::npos) << "warned once";
  EXPECT_NE(stopped.stderr_text.find("[WARNING]: The server has window data now"),
            std::string::npos);
  // A new install is quiet: what lasts is said when it begins and when it ends, not at each
  // look (no rules of the user's, no window data; the tray's look says the latter too).
  std::vector<std::string> warnings;
  std::istringstream err(stopped.stderr_text);
  for (std::string line; std::getline(err, line);) {
    const auto at = line.find("[WARNING]: ");
    if (at != std::string::npos) warnings.push_back(line.substr(at + 11, line.rfind("  (") - at - 11));
  }
  std::erase(warnings, "No window data yet: the server has no bucket hl-watcher-window_desk");
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Failed to get classes from server, using default classes as fallback",
                          warning.substr(11), "The server has window data now"}))
      << stopped.stderr_text;

  // status says so while it waits
  hl_client::HourloomClient cleaner("cleaner", true, "127.0.0.1", std::to_string(server.port()));
  cleaner.delete_bucket("hl-watcher-window_desk", true);
  Process json(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
  const auto lines = stdout_lines(json);
  EXPECT_EQ(json.wait().exit_status, 0) << "the server answers";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["tooltip"].get<std::string>().rfind(
                "No window data yet: the server has no bucket hl-watcher-window_desk", 0),
            0u)
      << lines[0];
  EXPECT_EQ(Json::parse(lines[0])["text"], "no window data yet") << lines[0];
}

// Every file under the temporary home whose name holds `part`.
std::vector<std::string> files_named(const std::string& part) {
  std::vector<std::string> found;
  // Directories are entries as well, so one with such a name is found too.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(hl_testsupport::temp_home())) {
    const std::string name = entry.path().filename().string();
    // Compares the last path component only; a match in a parent directory's name does not count
    // for the files inside.
    if (name.find(part) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

// Status bars may run the command many times over, so copies must neither block each other nor the
// service, must keep stderr empty and must leave no files behind.
TEST_F(Program, StatusPrintsTheDayOnceInEachFormBesideTheService) {
  seed_worked_example();
  // The two forms of output: the default line, and a format of the user's in which doubled braces
  // stand for literal ones.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{}, "All 5h \u00b7 Work 3h \u00b7 Media 1h"},
      {{"--format", "{Work}/{Comms}/{Media} {{}}"}, "3h/6m/1h {}"},
  };
  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  ASSERT_TRUE(daemon.wait_for(1));
  // Several at once (a bar per screen) and beside the service.
  std::vector<std::unique_ptr<Process>> running;
  // Starts six processes without waiting in between, alternating between the two rows.
  for (int copy = 0; copy < 3; ++copy) {
    for (const auto& row : rows) {
      std::vector<std::string> args = {"status", "--testing"};
      args.insert(args.end(), row.args.begin(), row.args.end());
      running.push_back(std::make_unique<Process>(HL_NOTIFY_PATH, args));
    }
  }
  for (std::size_t k = 0; k < running.size(); ++k) {
    // The processes were started in the order of the rows, so an even k is the default form and an
    // odd k the formatted one: running[3] belongs to rows[1].
    EXPECT_EQ(stdout_lines(*running[k]), std::vector<std::string>{rows[k % 2].line});
    const auto result = running[k]->wait();
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    // Not even a start-up line as from checkin.
    EXPECT_EQ(result.stderr_text, "");
  }

  Process json(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
  const auto lines = stdout_lines(json);
  EXPECT_EQ(json.wait().exit_status, 0);
  ASSERT_EQ(lines.size(), 1u);
  // The class is checked and taken out first, so that the remaining object can be compared as a
  // whole, which also catches a field too many.
  Json object = Json::parse(lines[0]);
  EXPECT_TRUE(object["class"] == "limit") << lines[0];  // the day's hour-long limit passed
  object.erase("class");
  // The built-in alerts: the Twitter limit's first 15 minutes are the nearest threshold.
  EXPECT_EQ(object.dump(), Json({{"text", "All 5h \u00b7 Work 3h \u00b7 Media 1h"},
                                 {"tooltip", "- All: 5h\n- Work: 3h\n- Media: 1h\n"
                                             "- Uncategorized: 54m"},
                                 {"percentage", 0}})
                               .dump());

  EXPECT_TRUE(service.running());
  EXPECT_EQ(service.stop(SIGTERM).exit_status, 0);
  // Looks after all the processes have ended, for what they left under the temporary home.
  EXPECT_EQ(files_named("hl-notify-status"), std::vector<std::string>{}) << "no lock, queue or log";
}

// Short durations from the settings; the user types all along through XTest.
TEST_F(Program, BreakRemindersAndTheirSnoozeFromAButtonOrAnotherProcess) {
  hl_testsupport::display_for_tests();
  seed_worked_example();
  daemon.set_capabilities({"actions", "body"});
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "[breaks]\nevery = \"3s\"\nlength = \"2s\"\nrepeat = \"3s\"\n";
  std::atomic<bool> typing = true;
  std::thread typist([&] {
    hl_testsupport::XTestInput input;
    while (typing) {
      input.key_presses(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  const auto reminders = [&] {
    std::vector<hl_testsupport::ReceivedNotification> found;
    for (const auto& n : daemon.received()) {
      if (n.summary == "Time for a break") found.push_back(n);
    }
    return found;
  };
  const auto wait_for_reminders = [&](std::size_t count) {
    return hl_testsupport::eventually([&] { return reminders().size() >= count; },
                                      std::chrono::seconds(30), std::chrono::milliseconds(100));
  };
  const auto run = [](const std::vector<std::string>& args) {
    Process command(HL_NOTIFY_PATH, args);
    const auto lines = stdout_lines(command);
    const auto result = command.wait();
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    return lines.empty() ? std::string() : lines[0];
  };

  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  ASSERT_TRUE(wait_for_reminders(1));
  const auto first = reminders()[0];
  EXPECT_EQ(first.body, "3 s at the keyboard. 2 s away will do.");
  EXPECT_EQ(first.app_name, "HL");
  EXPECT_EQ(first.actions, (std::vector<std::string>{"snooze-1h", "Snooze 1 h"}));
  // On screen until acted on, under the name and icon of the program's desktop entry.
  EXPECT_EQ(first.expire_timeout, 0);
  EXPECT_EQ(first.desktop_entry, "hl-notify");

  // The user picks "Snooze 1 h": the service snoozes as `hl-notify snooze 1h` would.
  daemon.invoke_action(first.id, "snooze-1h");
  const auto file = snooze_file(true);
  ASSERT_TRUE(hl_testsupport::eventually([&] { return std::filesystem::exists(file); },
                                         std::chrono::seconds(10), std::chrono::milliseconds(50)));
  const auto until = read_snooze(file);
  ASSERT_TRUE(until);
  EXPECT_NEAR(std::chrono::duration<double>(*until - hl_core::now()).count(), 3600, 30);
  EXPECT_EQ(run({"snooze", "--testing"}).rfind("Snoozed until ", 0), 0u);
  const std::string status = run({"status", "--testing", "--json", "--format", "{break}"});
  const Json shown = Json::parse(status);
  EXPECT_EQ(shown["class"], "snoozed") << status;
  EXPECT_EQ(shown["tooltip"].get<std::string>().rfind("Snoozed until ", 0), 0u) << status;
  EXPECT_EQ(shown["text"], "0m") << status;
  // Two repeats would come in this time; the snooze holds them.
  const std::size_t held = reminders().size();
  std::this_thread::sleep_for(std::chrono::seconds(7));
  EXPECT_EQ(reminders().size(), held);

  // Ended from another process: the running service shows the reminder again.
  EXPECT_EQ(run({"snooze", "off", "--testing"}), "Not snoozed");
  EXPECT_TRUE(wait_for_reminders(held + 1));
  EXPECT_EQ(run({"snooze", "20m", "--testing"}).rfind("Snoozed until ", 0), 0u);
  std::ofstream(file) << "{\"until\": ";  // damaged: no snooze
  EXPECT_EQ(run({"snooze", "--testing"}), "Not snoozed");
  EXPECT_TRUE(wait_for_reminders(reminders().size() + 1));
  // Each repeat took the place of the one before (replaces_id), none stacked beside it.
  for (const auto& reminder : reminders()) EXPECT_EQ(reminder.id, first.id);

  typing = false;
  typist.join();
  // The break taken, the reminder goes.
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: On a break"));
  EXPECT_TRUE(hl_testsupport::eventually([&] {
    const auto closed = daemon.closed();
    return std::find(closed.begin(), closed.end(), first.id) != closed.end();
  })) << "the reminder was not taken away";
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  EXPECT_NE(stopped.stderr_text.find("[INFO ]: Snoozed for an hour from a notification"),
            std::string::npos)
      << stopped.stderr_text;
  EXPECT_NE(stopped.stderr_text.find("[WARNING]: Not snoozed: " + file.string()),
            std::string::npos)
      << stopped.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(stretch_file(true))) << "the status's stretch goes with it";
  std::filesystem::remove(file);
  std::filesystem::remove(config);

  // Bad uses of the command, and ones it cannot carry out: one line, and nothing changed.
  const struct {
    std::vector<std::string> args;
    std::string message;
    int status;
    const char* settings;
    bool folder_in_place = false;
  } bad[] = {
      {{"snooze", "soon"}, "\"soon\" is no duration such as 30m, 1h30m or 90s", 2, ""},
      {{"snooze", "0"}, "the duration must be longer than zero (or \"off\")", 2, ""},
      {{"snooze", "until", "25:00"}, "\"25:00\" is no time of day such as 14:30", 2, ""},
      {{"snooze", "until"}, "\"until\" is no duration such as 30m, 1h30m or 90s", 2, ""},
      {{"snooze", "30m"},
       config.string() + ": [notify] quiet: \"22:00\" is no range of local time such as "
                         "\"22:00-07:00\"",
       1, "[notify]\nquiet = [\"22:00\"]\n"},
      {{"snooze", "30m"}, "cannot write " + file.string() + ": Is a directory", 1, "", true},
  };
  for (const auto& row : bad) {
    std::ofstream(config) << row.settings;
    if (row.folder_in_place) std::filesystem::create_directories(file);
    std::vector<std::string> args = row.args;
    args.push_back("--testing");
    Process command(HL_NOTIFY_PATH, args);
    const auto result = command.wait();
    EXPECT_EQ(result.exit_status, row.status) << row.message;
    if (row.status == 1 && *row.settings != '\0') {
      // A settings file that cannot be used is said as every command says it.
      EXPECT_NE(result.stderr_text.find("[ERROR]: " + row.message + "  ("), std::string::npos)
          << result.stderr_text;
    } else {
      EXPECT_EQ(result.stderr_text, "hl-notify snooze: " + row.message + "\n");
    }
    if (row.folder_in_place) {
      EXPECT_TRUE(std::filesystem::is_directory(file));
      std::filesystem::remove(file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << row.message << ": nothing changed";
    }
  }
  std::filesystem::remove(config);
}

// dunst paused: the reminder that falls due meanwhile reaches nothing and waits, not repeated;
// once the pause ends exactly one comes. The status names the hold while it lasts.
TEST(ProgramBesideDunst, AReminderDueDuringDoNotDisturbComesOnceAfterIt) {
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::point_client_config_at(server.port());
  hl_testsupport::session_bus_for_tests();
  hl_testsupport::display_for_tests();
  seed_worked_example(server.port());
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "[breaks]\nevery = \"3s\"\nlength = \"2s\"\nrepeat = \"1m\"\n";
  hl_testsupport::Dunst dunst;
  dunst.set_paused(true);
  hl_testsupport::NotifyCalls calls;
  std::atomic<bool> typing = true;
  std::thread typist([&] {
    hl_testsupport::XTestInput input;
    while (typing) {
      input.key_presses(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  const auto status = [] {
    Process command(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
    const auto lines = stdout_lines(command);
    command.wait();
    return lines.empty() ? Json::object() : Json::parse(lines[0]);
  };

  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  // Asked when the reminder is due.
  ASSERT_TRUE(service.wait_for_error_text("[INFO ]: Notifications held: Do not disturb (dunst)"));
  const Json held = status();
  EXPECT_EQ(held.value("hold", ""), "dnd") << held.dump();
  EXPECT_EQ(held.value("class", ""), "dnd") << held.dump();
  EXPECT_EQ(held.value("tooltip", "").rfind("Do not disturb (dunst)\n", 0), 0u) << held.dump();
  // Longer than the reminder's wait for a look, had it been asked every few seconds.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(calls.count("Time for a break"), 0u);
  EXPECT_EQ(calls.count("Time today"), 0u) << "the start's check-in is held as well";
  EXPECT_EQ(dunst.waiting(), 0) << "nothing was sent to wait in dunst";

  dunst.set_paused(false);
  EXPECT_TRUE(hl_testsupport::eventually([&] { return calls.count("Time for a break") >= 1; },
                                         std::chrono::seconds(20)));
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Notifications no longer held"));
  EXPECT_TRUE(hl_testsupport::eventually([&] { return !status().contains("hold"); },
                                         std::chrono::seconds(20)));
  // The next one is a repeat a minute on: until then, the one.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(calls.count("Time for a break"), 1u);
  typing = false;
  typist.join();
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(desktop_hold_file(true)));
  std::filesystem::remove(config);
}

// The active window holds as dunst's pause does: a fullscreen one, and one of a program listed
// in [hold] apps (an xterm's class here), each followed as openbox changes it.
TEST(ProgramBesideAWindowManager, AReminderDueWhileTheActiveWindowHoldsComesOnceAfterIt) {
  const struct {
    const char* hold;
    const char* settings;
    // On the window "film" (class Film), beside the window "other".
    std::function<void(hl_testsupport::TerminalWindow&)> hold_on;
    std::function<void(hl_testsupport::TerminalWindow&, hl_testsupport::TerminalWindow&)>
        hold_off;
    const char* text;
  } rows[] = {
      {"fullscreen", "", [](auto& window) { window.set_fullscreen(true); },
       [](auto& window, auto&) { window.set_fullscreen(false); }, "Fullscreen window (Film)"},
      {"presentation", "[hold]\nfullscreen = false\napps = [\"film\"]\n",
       [](auto& window) { window.activate(); },
       [](auto&, auto& other) { other.activate(); },
       "Presentation (Film)"},
  };
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::point_client_config_at(server.port());
  hl_testsupport::session_bus_for_tests();
  seed_worked_example(server.port());
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hold);
    std::ofstream(config) << "[breaks]\nevery = \"3s\"\nlength = \"2s\"\nrepeat = \"1m\"\n"
                          << row.settings;
    hl_testsupport::VirtualDisplay display;
    hl_testsupport::WindowManager manager;
    hl_testsupport::TerminalWindow other("other", "Other");
    hl_testsupport::TerminalWindow film("film", "Film");
    film.activate();
    row.hold_on(film);
    hl_testsupport::Dunst dunst;
    hl_testsupport::NotifyCalls calls;
    std::atomic<bool> typing = true;
    std::thread typist([&] {
      hl_testsupport::XTestInput input;
      while (typing) {
        input.key_presses(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
    const auto status = [] {
      Process command(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
      const auto lines = stdout_lines(command);
      command.wait();
      return lines.empty() ? Json::object() : Json::parse(lines[0]);
    };

    Process service(HL_NOTIFY_PATH, {"start", "--testing"});
    ASSERT_TRUE(service.wait_for_error_text(std::string("[INFO ]: Notifications held: ") +
                                            row.text));
    const Json held = status();
    EXPECT_EQ(held.value("hold", ""), row.hold) << held.dump();
    EXPECT_EQ(held.value("tooltip", "").rfind(std::string(row.text) + "\n", 0), 0u)
        << held.dump();
    // Past the reminder's due time (three seconds at the keyboard from the start): it waits.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(calls.count("Time for a break"), 0u);
    EXPECT_EQ(calls.count("Time today"), 0u) << "the start's check-in is held as well";

    row.hold_off(film, other);
    EXPECT_TRUE(hl_testsupport::eventually([&] { return calls.count("Time for a break") >= 1; },
                                           std::chrono::seconds(20)));
    EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Notifications no longer held"));
    EXPECT_TRUE(hl_testsupport::eventually([&] { return !status().contains("hold"); },
                                           std::chrono::seconds(20)));
    // The next one is a repeat a minute on: until then, the one.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(calls.count("Time for a break"), 1u);
    typing = false;
    typist.join();
    const auto stopped = service.stop(SIGTERM);
    EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  }
  std::filesystem::remove(config);
}

// On Wayland the compositor (or GNOME's idle monitor) says when the user comes back, and the
// loop waits for that rather than looking every few seconds: the new stretch begins at the
// return.
TEST_F(Program, OnWaylandTheReturnFromABreakWakesTheReminderLoop) {
  // Serves the sway round; the idle monitor on the session bus serves the GNOME round. Both run
  // throughout, and the environment set in the loop decides which one the service uses.
  hl_testsupport::HeadlessCompositor sway;
  hl_testsupport::GnomeIdleMonitorService monitor(
      hl_testsupport::session_bus_for_tests().address());
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  // An hour between reminders keeps them out of this test, while 2 s without input are enough for
  // a break to be logged.
  std::ofstream(config) << "[breaks]\nevery = \"1h\"\nlength = \"2s\"\n";
  for (const bool gnome : {false, true}) {
    // Lives for one round. DISPLAY is unset, so that the service cannot turn to an X server for
    // the idle time.
    const hl_testsupport::ScopedEnvironment session(
        {{"XDG_SESSION_TYPE", "wayland"},
         {"XDG_CURRENT_DESKTOP", gnome ? "ubuntu:GNOME" : "sway"},
         {"WAYLAND_DISPLAY", gnome ? "wayland-0" : sway.socket()},
         {"DISPLAY", std::nullopt}});
    // Input in the terms of each desktop: an idle time of zero from GNOME's monitor, real key
    // presses in sway.
    const auto type = [&] {
      if (gnome) {
        monitor.set_idle_ms(0);
      } else {
        sway.type("back");
      }
    };
    if (gnome) monitor.set_idle_ms(0);  // input just now, as sway's seat has at the start
    Process service(HL_NOTIFY_PATH, {"start", "--testing"});
    ASSERT_TRUE(service.wait_for_error_text("[INFO ]: On a break")) << gnome;  // nobody types
    // Past the point where a look every 5 s would come first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Back, and typing on: only the first key tells when the stretch began.
    const Instant typed = hl_core::now();
    bool seen = false;
    // Up to 100 rounds, each with input and a wait of 200 ms, so about 20 s in all. The input is
    // repeated as for a user who types on.
    for (int k = 0; k < 100 && !seen; ++k) {
      type();
      // The 2 asks for the second such line, as the stretch at the service's start is logged as
      // well.
      seen = service.wait_for_error_text("[INFO ]: Break stretch from ", 2,
                                         std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(seen) << (gnome ? "GNOME" : "sway") << "\n" << service.stop(SIGTERM).stderr_text;
    const auto result = service.stop(SIGTERM);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    const std::string marker = "[INFO ]: Break stretch from ";
    // rfind picks the last stretch in the log, the one after the return; its time runs from behind
    // the marker to the next space.
    const auto at = result.stderr_text.rfind(marker) + marker.size();
    const Instant stretch = hl_core::DateTime::parse(result.stderr_text.substr(
                                                         at, result.stderr_text.find(' ', at) - at))
                                .to_instant();
    // Measured from before the first key. A loop that noticed the return only at a look every 5 s
    // could put the stretch's start seconds too late.
    EXPECT_LE(std::chrono::abs(stretch - typed), std::chrono::milliseconds(1500))
        << (gnome ? "GNOME" : "sway") << "\n" << result.stderr_text;
  }
  // Otherwise the 2 s break would stay in the settings for later tests that use the same home.
  std::filesystem::remove(config);
}

// On sway the toplevel's fullscreen state holds (the start's check-in with it), and its end is
// told: the service wakes by itself and the hold goes from the status.
TEST_F(Program, OnSwayAFullscreenWindowHoldsUntilItEnds) {
  seed_worked_example();
  hl_testsupport::HeadlessCompositor sway;
  const auto film = sway.open_window("hl-film", "film");
  ASSERT_TRUE(hl_testsupport::eventually(
      [&] { return sway.swaymsg({"-t", "get_tree"}).find("hl-film") != std::string::npos; },
      std::chrono::seconds(10)));
  sway.swaymsg({"[app_id=hl-film] focus"});
  sway.swaymsg({"fullscreen enable"});
  const hl_testsupport::ScopedEnvironment session({{"XDG_SESSION_TYPE", "wayland"},
                                                   {"XDG_CURRENT_DESKTOP", "sway"},
                                                   {"WAYLAND_DISPLAY", sway.socket()},
                                                   {"DISPLAY", std::nullopt}});
  const auto status = [] {
    Process command(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
    const auto lines = stdout_lines(command);
    command.wait();
    return lines.empty() ? Json::object() : Json::parse(lines[0]);
  };
  Process service(HL_NOTIFY_PATH, {"start", "--testing"});
  ASSERT_TRUE(
      service.wait_for_error_text("[INFO ]: Notifications held: Fullscreen window (hl-film)"));
  EXPECT_EQ(status().value("hold", ""), "fullscreen");
  EXPECT_TRUE(daemon.received().empty());

  sway.swaymsg({"fullscreen disable"});
  EXPECT_TRUE(hl_testsupport::eventually([&] { return !status().contains("hold"); },
                                         std::chrono::seconds(20)));
  const auto result = service.stop(SIGTERM);
  EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find("so no check-in"), std::string::npos) << result.stderr_text;
}

TEST_F(Program, StatusErrorsAndOffline) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } rows[] = {
      {{"--format", "{Wrok} today"}, 2, "",
       "hl-notify status: --format: unknown field {Wrok}: no such category in the rules (fields: "
       "All, top, status, break, Work, Media, Comms, Uncategorized)"},
      {{"--format", "{All"}, 2, "", "--format: a \"{\" without its \"}\""},
      {{"--frobnicate"}, 2, "", "The following argument was not expected: --frobnicate"},
      {{"--format"}, 2, "", "--format: 1 required"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"status", "--testing"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Process status(HL_NOTIFY_PATH, args);
    const auto out = stdout_lines(status);
    const auto result = status.wait();
    EXPECT_EQ(result.exit_status, row.status) << row.err;
    EXPECT_NE(result.stderr_text.find(row.err), std::string::npos) << result.stderr_text;
  }

  Process help(HL_NOTIFY_PATH, {"status", "--help"});
  // The words of the help, whatever their lines (it is wrapped to the terminal).
  std::string text;
  for (const auto& line : stdout_lines(help)) {
    std::istringstream words(line);
    for (std::string word; words >> word;) text += word + " ";
  }
  EXPECT_EQ(help.wait().exit_status, 0);
  EXPECT_NE(text.find("{break} (the time at the keyboard since the last break"), std::string::npos)
      << text;

  server.stop();
  Process plain(HL_NOTIFY_PATH, {"status", "--testing"});
  EXPECT_EQ(stdout_lines(plain), std::vector<std::string>{"offline"});
  EXPECT_EQ(plain.wait().exit_status, 1);
  Process json(HL_NOTIFY_PATH, {"status", "--testing", "--json"});
  const auto lines = stdout_lines(json);
  EXPECT_EQ(json.wait().exit_status, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(Json::parse(lines[0])["class"] == "offline") << lines[0];
}

// A command that cannot do its job ends with one line naming the cause, and status 1.
TEST_F(Program, ErrorsOfTheCommandsAreOneLine) {
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* settings;
    bool server_up;
    std::string line;
    bool unreadable = false;  // the day's answer holds a byte that is not UTF-8
  } rows[] = {
      {"bad settings, start", {"start", "--testing"}, "[notify]\nalerts = 5\n", true,
       config.string() + ": \"alerts\" in [notify] must be an array of alerts"},
      {"bad break settings, start", {"start", "--testing"}, "[breaks]\nevery = \"soon\"\n", true,
       config.string() +
           ": [breaks] every must be a duration such as \"50m\", \"1h30m\" or \"90s\", not "
           "\"soon\""},
      {"no window bucket, checkin", {"checkin", "--testing"}, "", true,
       "No window data yet: the server has no bucket hl-watcher-window_desk"},
      {"no server, checkin", {"checkin", "--testing"}, "", false,
       "Cannot reach the server: GET http://127.0.0.1:"},
      {"an unreadable answer, checkin", {"checkin", "--testing"}, "", true,
       "The server's answer cannot be read (POST http://127.0.0.1:", true},
  };
  Latin1Server latin1;
  for (const auto& row : rows) {
    std::ofstream(config) << row.settings;
    if (!row.server_up) server.stop();
    if (row.unreadable) hl_testsupport::point_client_config_at(latin1.canned.port());
    Process command(HL_NOTIFY_PATH, row.args);
    const auto result = command.wait();
    if (!row.server_up) server.start();
    if (row.unreadable) hl_testsupport::point_client_config_at(server.port());
    EXPECT_EQ(result.exit_status, 1) << row.name << result.stderr_text;
    EXPECT_NE(result.stderr_text.find("[ERROR]: " + row.line), std::string::npos)
        << row.name << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("Unhandled exception"), std::string::npos)
        << row.name << result.stderr_text;
    // No line of the client's beside it: at most the fallback to the built-in rules.
    std::size_t warnings = 0;
    for (auto at = result.stderr_text.find("[WARNING]"); at != std::string::npos;
         at = result.stderr_text.find("[WARNING]", at + 1)) {
      ++warnings;
    }
    EXPECT_LE(warnings, 1u) << row.name << result.stderr_text;
  }
  std::filesystem::remove(config);
}

// A settings file that cannot be used is one ERROR line naming the file and the line, and
// status 1, for every command; status still prints its one line or object for a bar.
TEST_F(Program, ABrokenSettingsFileIsTheSameErrorForEveryCommand) {
  seed_worked_example();
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "[notify]\nquiet = [\"22:00-07:00\"\n";
  const std::string line = "[ERROR]: " + config.string() + ":2:";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> out;
  } rows[] = {
      {{"start", "--testing"}, {}},
      {{"checkin", "--testing"}, {}},
      {{"status", "--testing"}, {"settings error"}},
      {{"status", "--testing", "--json"}, {"{\"text\":\"settings error\",\"tooltip\":\"" +
                                           config.string() + ":2:"}},
      {{"snooze", "--testing"}, {}},
      {{"snooze", "--testing", "10m"}, {}},
  };
  for (const auto& row : rows) {
    const std::string name = row.args[0] + (row.args.size() > 2 ? " " + row.args[2] : "");
    Process command(HL_NOTIFY_PATH, row.args);
    const auto out = stdout_lines(command);
    const auto result = command.wait();
    EXPECT_EQ(result.exit_status, 1) << name << result.stderr_text;
    const auto first = result.stderr_text.find(line);
    EXPECT_NE(first, std::string::npos) << name << result.stderr_text;
    EXPECT_EQ(result.stderr_text.find("[ERROR]", first + 1), std::string::npos)
        << name << ": one line" << result.stderr_text;
    ASSERT_EQ(out.size(), row.out.size()) << name;
    if (!out.empty()) {
      EXPECT_EQ(out[0].rfind(row.out[0], 0), 0u) << name << ": " << out[0];
    }
  }
  EXPECT_TRUE(daemon.received().empty());
  EXPECT_FALSE(std::filesystem::exists(snooze_file(true))) << "a failed snooze changed nothing";
  std::filesystem::remove(config);
}

// The settings of a running service follow its file: new alerts and break reminders take
// effect; a file that cannot be used keeps the running ones and says so once; SIGHUP reads it.
TEST_F(Program, SettingsChangedUnderARunningServiceTakeEffect) {
  hl_testsupport::display_for_tests();
  seed_worked_example();
  const std::filesystem::path config = hl_core::config_file("hl-notify");
  std::filesystem::create_directories(config.parent_path());
  const auto write = [&](const std::string& text) {
    // As editors save: a new file put in place.
    const std::filesystem::path next = config.string() + ".new";
    std::ofstream(next) << text;
    std::filesystem::rename(next, config);
  };
  write("[tray]\nshow = \"off\"\n");
  Process service(HL_NOTIFY_PATH, {"--verbose", "start", "--testing"});
  ASSERT_TRUE(daemon.wait_for(1));  // the first check-in
  ASSERT_TRUE(service.wait_for_error_text("[DEBUG]: New status: All: 5h"));

  write("[notify]\nalerts = [ { category = \"Work\", label = \"Deep\", minutes = [600] } ]\n"
        "[breaks]\nevery = \"50m\"\n[tray]\nshow = \"off\"\n");
  EXPECT_TRUE(service.wait_for_error_text(
      "[INFO ]: Settings read again, changed: alerts, break reminders"));
  EXPECT_TRUE(service.wait_for_error_text("[DEBUG]: New status: Deep: 3h"));
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Break reminders after 50 min at the keyboard"));

  const std::string kept = "[WARNING]: Settings not changed, the running ones stay: " +
                           config.string() + ":2:";
  write("[notify]\nalerts = [\n");
  EXPECT_TRUE(service.wait_for_error_text(kept));
  write("[notify]\nalerts = [\n");  // the same fault saved again
  kill(service.pid(), SIGHUP);
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: SIGHUP: reading the settings"));
  EXPECT_TRUE(service.wait_for_error_text("[DEBUG]: Settings not changed, the running ones stay"));
  write("[notify]\nalerts = [ { category = \"Work\", label = \"Deep\", minutes = [600] } ]\n"
        "[breaks]\nevery = \"50m\"\n[tray]\nshow = \"off\"\n");
  EXPECT_TRUE(service.wait_for_error_text(
      "[WARNING]: The settings file can be used again: " + config.string()));
  kill(service.pid(), SIGHUP);
  EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Settings read again, nothing changed"));
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  const auto first = stopped.stderr_text.find(kept);
  EXPECT_EQ(stopped.stderr_text.find(kept, first + 1), std::string::npos) << "said once";
  EXPECT_EQ(stopped.stderr_text.find("[ERROR]"), std::string::npos) << stopped.stderr_text;
  std::filesystem::remove(config);
}

TEST_F(Program, StatusFollowsSignalsAndEndsWithItsReader) {
  seed_worked_example();
  Process follow(HL_NOTIFY_PATH, {"status", "--testing", "--follow"});
  EXPECT_EQ(follow.read_line(std::chrono::seconds(20)), "All 5h \u00b7 Work 3h \u00b7 Media 1h");
  // Two hours of chat, then SIGUSR1: a new line at once, not at the next minute.
  hl_client::HourloomClient seeder("seeder", true, "127.0.0.1", std::to_string(server.port()));
  seeder.insert_event("hl-watcher-window_desk",
                      Event(nullptr, offset_day_start(offset_day(hl_core::now())) + hours(5),
                            hours(2), {{"app", "Slack"}, {"title", "general"}}));
  seeder.insert_event("hl-watcher-afk_desk",
                      Event(nullptr, offset_day_start(offset_day(hl_core::now())) + hours(5),
                            hours(2), {{"status", "not-afk"}}));
  const auto asked = std::chrono::steady_clock::now();
  kill(follow.pid(), SIGUSR1);
  EXPECT_EQ(follow.read_line(std::chrono::seconds(20)),
            "All 7h \u00b7 Work 3h \u00b7 Comms 2h 6m");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  // A snooze from another process shows at once, and so does its end.
  Process snooze(HL_NOTIFY_PATH, {"snooze", "30m", "--testing"});
  EXPECT_EQ(snooze.wait().exit_status, 0);
  Process json(HL_NOTIFY_PATH, {"status", "--testing", "--follow", "--json"});
  const auto snoozed = json.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(snoozed);
  EXPECT_EQ(Json::parse(*snoozed)["class"], "snoozed") << *snoozed;
  Process resume(HL_NOTIFY_PATH, {"snooze", "off", "--testing"});
  EXPECT_EQ(resume.wait().exit_status, 0);
  const auto line = json.read_line(std::chrono::seconds(20));
  ASSERT_TRUE(line) << "no new line when the snooze ended";
  EXPECT_EQ(Json::parse(*line)["class"], "limit") << *line;  // the day's hour of "All"
  EXPECT_EQ(json.stop(SIGTERM).exit_status, 0);
  const auto stopped = follow.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;

  // The reader goes away (a bar that ended) while it waits for the next minute, and while a
  // request hangs.
  for (const bool hung : {false, true}) {
    Process orphan(HL_NOTIFY_PATH, {"status", "--testing", "--follow", "--json"});
    ASSERT_TRUE(orphan.read_line(std::chrono::seconds(20)));
    if (hung) {
      server.inject({{"delay_ms", 20000}, {"count", 1000}, {"path", "/query"}});
      kill(orphan.pid(), SIGUSR1);  // a look now, which hangs
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const auto before = std::chrono::steady_clock::now();
    orphan.close_output();
    const auto ended = orphan.wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "still running with nobody to read it";
    std::printf("reader gone to exit%s: %.0f ms\n", hung ? ", with a request hanging" : "",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                    .count());
    EXPECT_EQ(ended->exit_status, 0) << ended->stderr_text;
    server.clear_faults();
  }
}

// A reply that cannot be read is offline, in readable text: `status --json` prints its one
// object with the exit status of offline, and `--follow` goes on.
TEST_F(Program, StatusFollowShowsAReplyItCannotReadAsOffline) {
  hl_testsupport::CannedServer broken("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nnot json!");
  Latin1Server latin1;
  const struct {
    const char* name;
    int port;
    std::string tooltip;  // how it begins
    std::string holds;
  } rows[] = {
      {"not JSON", broken.port(), "The server's answer cannot be read", "invalid literal"},
      {"not UTF-8", latin1.canned.port(),
       "The server's answer cannot be read (POST " + latin1.query_url() + "): ",
       "ill-formed UTF-8 byte; last read: '\"Caf\\xE9"},
  };
  for (const auto& row : rows) {
    hl_testsupport::point_client_config_at(row.port);
    for (const bool follows : {false, true}) {
      std::vector<std::string> args = {"status", "--testing", "--json"};
      if (follows) args.push_back("--follow");
      Process status(HL_NOTIFY_PATH, args);
      const auto line = status.read_line(std::chrono::seconds(20));
      ASSERT_TRUE(line) << row.name;
      Json shown;
      ASSERT_NO_THROW(shown = Json::parse(*line)) << row.name << ": " << *line;
      EXPECT_EQ(shown["class"], "offline") << row.name;
      EXPECT_EQ(shown["text"], "offline") << row.name;
      const std::string tooltip = shown["tooltip"].get<std::string>();
      EXPECT_EQ(tooltip.rfind(row.tooltip, 0), 0u) << row.name << ": " << tooltip;
      EXPECT_NE(tooltip.find(row.holds), std::string::npos) << row.name << ": " << tooltip;
      if (follows) {
        EXPECT_TRUE(status.running()) << row.name;
        EXPECT_EQ(status.stop(SIGTERM).exit_status, 0) << row.name;
      } else {
        EXPECT_EQ(stdout_lines(status).size(), 0u) << row.name << ": one object";
        const auto result = status.wait();
        EXPECT_EQ(result.exit_status, 1) << row.name << result.stderr_text;
      }
    }
  }
}

// What `hl-notify snooze` prints: the state that the running service reads.
std::string snooze_state() {
  Process snooze(HL_NOTIFY_PATH, {"snooze", "--testing"});
  const auto lines = stdout_lines(snooze);
  snooze.wait();
  return lines.empty() ? std::string() : lines[0];
}

// Polls `read` until `wanted` holds of what it gives.
template <typename Read, typename Wanted>
auto eventually(Read read, Wanted wanted) {
  auto value = read();
  hl_testsupport::eventually([&] { return wanted(value) || wanted(value = read()); },
                             std::chrono::seconds(20), std::chrono::milliseconds(100));
  return value;
}

// The icon as a tray sees it: without a tray a line and no more, then registered whenever one
// appears, again after a tray that restarted; start goes on through all of it, the server away.
TEST_F(Program, TheTrayIconRegistersWheneverATrayAppears) {
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  server.stop();
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  EXPECT_TRUE(service.wait_for_error_text(
      "[INFO ]: No tray icon yet: no tray on this desktop (no StatusNotifierWatcher on the "
      "session bus); it shows once one starts"));
  {
    hl_testsupport::TrayWatcher tray(bus);
    ASSERT_TRUE(tray.wait_for(1));
    EXPECT_TRUE(service.wait_for_error_text("[INFO ]: Tray icon shown"));
    const std::string name = tray.registered()[0];
    EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-", 0), 0u) << name;
    hl_testsupport::TrayItemReader item(bus, name);
    bool whole = false;
    const auto sizes = item.pixmap_sizes(&whole);
    EXPECT_TRUE(whole);
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{128, 128}), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), std::pair{32, 32}), sizes.end());
    EXPECT_EQ(eventually([&] { return item.tooltip(); },
                         [](const std::string& text) { return text == "offline"; }),
              "offline");
    item.choose("Time today");
    ASSERT_TRUE(daemon.wait_for(1));
    EXPECT_EQ(daemon.received()[0].summary, "Time today");
    EXPECT_EQ(daemon.received()[0].body.rfind("Offline. Server unreachable: ", 0), 0u)
        << daemon.received()[0].body;
    tray.vanish();
    EXPECT_TRUE(service.wait_for_error_text(
        "[INFO ]: The tray went away: the icon shows again when it is back"));
    tray.appear();
    EXPECT_TRUE(tray.wait_for(2)) << "registered again with the tray that came back";
  }
  EXPECT_TRUE(service.running());
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  EXPECT_EQ(stopped.stderr_text.find("[ERROR]"), std::string::npos) << stopped.stderr_text;
}

// The menu as a host drives it: its entries follow the hold, each choice is carried out by the
// running service, "Time today" works while held and says when the server is away, and "Quit"
// ends the service cleanly.
TEST_F(Program, TheTrayMenuSnoozesResumesShowsTheDayOpensThePageAndQuits) {
  seed_worked_example();
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  hl_testsupport::TrayWatcher tray(bus);
  // The desktop's opener of web pages, as the service finds it: one that notes what it got.
  const std::filesystem::path bin = hl_testsupport::temp_home() / "opener-bin";
  const std::filesystem::path opened = hl_testsupport::temp_home() / "opened";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$*\" > " << opened.string() << "\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  hl_testsupport::ScopedEnvironment path(
      {{"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}});
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  ASSERT_TRUE(tray.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, tray.registered()[0]);
  EXPECT_EQ(eventually([&] { return item.tooltip(); },
                       [](const std::string& text) { return text.rfind("All", 0) == 0; }),
            "All 5h · Work 3h · Media 1h");
  const auto shown = [&] {
    std::vector<std::string> labels;
    for (const auto& entry : item.menu()) {
      if (entry.visible) labels.push_back(entry.label);
    }
    return labels;
  };
  const std::vector<std::string> free = {"Time today", "Snooze 1 h", "Snooze until tomorrow",
                                         "Open Hourloom", "Quit"};
  EXPECT_EQ(shown(), free);

  item.choose("Snooze 1 h");
  const std::string snoozed = eventually(
      snooze_state, [](const std::string& text) { return text.rfind("Snoozed until ", 0) == 0; });
  EXPECT_EQ(snoozed.rfind("Snoozed until ", 0), 0u) << snoozed;
  EXPECT_EQ(shown(), (std::vector<std::string>{"Time today", snoozed, "Resume notifications",
                                               "Open Hourloom", "Quit"}));
  EXPECT_EQ(eventually([&] { return item.tooltip(); },
                       [&](const std::string& text) { return text.rfind(snoozed, 0) == 0; }),
            snoozed + "\nAll 5h · Work 3h · Media 1h");

  daemon.clear();
  item.choose("Time today");
  ASSERT_TRUE(daemon.wait_for(1)) << "asked for, so shown while snoozed";
  EXPECT_EQ(daemon.received()[0].summary, "Time today");
  EXPECT_EQ(daemon.received()[0].body, "- All: 5h\n- Work: 3h\n- Media: 1h\n- Uncategorized: 54m");

  item.choose("Resume notifications");
  EXPECT_EQ(eventually(snooze_state, [](const std::string& text) { return text == "Not snoozed"; }),
            "Not snoozed");
  EXPECT_EQ(shown(), free);
  item.choose("Snooze until tomorrow");
  const Instant tomorrow = offset_day_start(offset_day(hl_core::now()) + date::days(1));
  EXPECT_EQ(eventually([] { return read_snooze(snooze_file(true)); },
                       [](const std::optional<Instant>& until) { return until.has_value(); }),
            tomorrow);
  item.choose("Resume notifications");

  item.choose("Open Hourloom");
  const auto read_opened = [&] {
    std::ifstream file(opened);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(eventually(read_opened, [](const std::string& text) { return !text.empty(); }),
            "http://127.0.0.1:" + std::to_string(server.port()));

  item.choose("Quit");
  const auto ended = service.wait();
  EXPECT_EQ(ended.exit_status, 0) << ended.stderr_text;
  EXPECT_NE(ended.stderr_text.find("[INFO ]: Quit chosen in the tray menu"), std::string::npos)
      << ended.stderr_text;
  EXPECT_EQ(ended.stderr_text.find("[ERROR]"), std::string::npos) << ended.stderr_text;
  write_snooze(snooze_file(true), std::nullopt);
}

// A server stopped under a running start: the first look that fails says so in the tooltip;
// "Time today" gives the last figures with their age, never as current, however soon it is
// asked again; "Server reachable again" comes only after a read that worked.
TEST_F(Program, TheTrayNeverShowsOldFiguresAsCurrent) {
  seed_worked_example();
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  hl_testsupport::TrayWatcher tray(bus);
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  ASSERT_TRUE(tray.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, tray.registered()[0]);
  const auto tooltip = [&] { return item.tooltip(); };
  const std::string line = "All 5h \u00b7 Work 3h \u00b7 Media 1h";
  EXPECT_EQ(eventually(tooltip, [&](const std::string& text) { return text == line; }), line);
  ASSERT_TRUE(daemon.wait_for(1));  // the first check-in: the start is over
  const std::string figures = "- All: 5h\n- Work: 3h\n- Media: 1h\n- Uncategorized: 54m";
  const auto time_today = [&] {
    daemon.clear();
    item.choose("Time today");
    return daemon.wait_for(1) ? daemon.received()[0].body : std::string("nothing shown");
  };

  server.stop();
  const std::regex as_of(
      "As of (\\d{4}-\\d\\d-\\d\\d )?\\d\\d:\\d\\d, server unreachable: GET "
      "http://127\\.0\\.0\\.1:\\d+/api/0/info failed: .+");
  for (const char* asked : {"first", "again within the minute"}) {
    const std::string body = time_today();
    const auto cut = body.find('\n');
    EXPECT_TRUE(std::regex_match(body.substr(0, cut), as_of)) << asked << ": " << body;
    EXPECT_EQ(body.substr(cut + 1), figures) << asked;
    const std::string offline = line + " \u00b7 offline\nAs of ";
    const std::string shown = eventually(
        tooltip, [&](const std::string& text) { return text.rfind(offline, 0) == 0; });
    EXPECT_EQ(shown.rfind(offline, 0), 0u) << asked << ": " << shown;
  }

  server.start();  // it kept nothing
  seed_worked_example();
  EXPECT_EQ(time_today(), figures);
  EXPECT_EQ(eventually(tooltip, [&](const std::string& text) { return text == line; }), line);
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  const std::string& log = stopped.stderr_text;
  const auto again = log.find("[INFO ]: Server reachable again");
  ASSERT_NE(again, std::string::npos) << log;
  EXPECT_EQ(log.find("[INFO ]: Server reachable again", again + 1), std::string::npos) << log;
  EXPECT_GT(again, log.rfind("Showing: \"Time today - As of ")) << "only after a read that worked";
  const auto warned = log.find("[WARNING]: Server unreachable: ");
  EXPECT_NE(warned, std::string::npos) << log;
  EXPECT_EQ(log.find("[WARNING]: Server unreachable: ", warned + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// Without a browser to open the page, "Open Hourloom" says so in a notification, naming the
// page: when xdg-open finds none (its status 3), when it fails otherwise, and when there is no
// xdg-open at all. The service goes on.
TEST_F(Program, OpenHourloomWithoutABrowserSaysSoInANotification) {
  seed_worked_example();
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  hl_testsupport::TrayWatcher tray(bus);
  const std::filesystem::path bin = hl_testsupport::temp_home() / "no-browser-bin";
  const std::filesystem::path opener = bin / "xdg-open";
  std::filesystem::create_directories(bin);
  // The only folder on the path: nothing else there opens pages.
  hl_testsupport::ScopedEnvironment path({{"PATH", bin.string()}});
  const auto write_opener = [&](int status) {
    std::ofstream(opener) << "#!/bin/sh\nexit " << status << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  };
  write_opener(3);
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  ASSERT_TRUE(tray.wait_for(1));
  hl_testsupport::TrayItemReader item(bus, tray.registered()[0]);
  // The menu is served once the first look has filled the tooltip.
  EXPECT_EQ(eventually([&] { return item.tooltip(); },
                       [](const std::string& text) { return text.rfind("All", 0) == 0; }),
            "All 5h · Work 3h · Media 1h");
  ASSERT_TRUE(daemon.wait_for(1));
  EXPECT_EQ(daemon.received()[0].summary, "Time today");  // the start's check-in
  const std::string page =
      "The page http://127.0.0.1:" + std::to_string(server.port()) + " did not open: ";
  const struct {
    int status;  // of the opener; -1: none on the path
    std::string said;
  } rows[] = {
      {3, "xdg-open found no web browser"},
      {4, "the web browser did not start (xdg-open failed)"},
      {-1, "no xdg-open to start a web browser with"},
  };
  for (const auto& row : rows) {
    if (row.status < 0) {
      std::filesystem::remove(opener);
    } else {
      write_opener(row.status);
    }
    daemon.clear();
    item.choose("Open Hourloom");
    ASSERT_TRUE(daemon.wait_for(1)) << row.said;
    EXPECT_EQ(daemon.received()[0].summary, "Cannot open Hourloom");
    EXPECT_EQ(daemon.received()[0].body, page + row.said);
    EXPECT_TRUE(service.wait_for_error_text("[ERROR]: Cannot carry out the tray menu's choice: " +
                                            row.said));
  }
  // One that opens it says nothing; it (and the browser) can be stopped as any program: the
  // service's blocked stop signals are not handed on.
  const std::filesystem::path blocked = hl_testsupport::temp_home() / "opener-blocked";
  std::ofstream(opener)
      << "#!/bin/sh\nwhile read -r line; do case $line in SigBlk*) echo \"$line\";; "
         "esac; done < /proc/$$/status > "
      << blocked.string() << "\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  daemon.clear();
  item.choose("Open Hourloom");
  const auto read_blocked = [&] {
    std::ifstream file(blocked);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  EXPECT_EQ(eventually(read_blocked, [](const std::string& text) { return !text.empty(); }),
            "SigBlk:\t0000000000000000\n");
  item.choose("Time today");
  ASSERT_TRUE(daemon.wait_for(1));
  EXPECT_TRUE(service.running());
  const auto stopped = service.stop(SIGTERM);
  EXPECT_EQ(stopped.exit_status, 0) << stopped.stderr_text;
  ASSERT_EQ(daemon.received().size(), 1u) << daemon.received().back().body;
  EXPECT_EQ(daemon.received()[0].summary, "Time today");
}

// A plain TEST without the fixture: printing the help needs neither server nor notification
// daemon.
TEST(ProgramHelp, TextsAsDocumented) {
  Process help(HL_NOTIFY_PATH, {"--help"});
  std::string text;
  // Joined into one text, so that the order and the layout of the lines do not matter to the
  // search below.
  for (const auto& line : stdout_lines(help)) text += line + "\n";
  EXPECT_EQ(help.wait().exit_status, 0);
  // Each phrase is looked up by itself and must stand unbroken in the text; a line break inside
  // one would fail the test.
  for (const char* expected : {"-v,--verbose", "Verbose logging.", "--testing",
                               "Enables testing mode.", "start", "Start the notification service.",
                               "checkin", "Send a summary notification.", "status",
                               "Print today's time in one line for a status bar"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

}  // namespace
}  // namespace hl_notify
