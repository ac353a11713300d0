#include "hl_core/log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "hl_core/dirs.hpp"
#include "hl_core/main_guard.hpp"
#include "testsupport/process.hpp"

namespace hl_core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an exception, so a missing log shows up
// as a failed search.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sorted because directory_iterator promises no order.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reaches the loggers in spdlog's registry; since they share the root sinks, this also flushes the
// file sink.
void flush_all() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
}

class LoggingTest : public ::testing::Test {
 protected:
  // A LOG_LEVEL inherited from the shell would override the thresholds that the tests expect.
  void SetUp() override { unsetenv("LOG_LEVEL"); }
  void TearDown() override {
    // Leave the process as the other tests expect it: no file sinks, INFO.
    root_sinks()->set_sinks({});
    set_root_level(spdlog::level::info);
    // Undoes the 4096 bytes that the rotation test sets.
    detail::set_log_rotation_bytes(10 * 1024 * 1024);
    unsetenv("LOG_LEVEL");
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  static fs::path current_file() { return *get_log_file_path(); }
#pragma GCC diagnostic pop
};

TEST(LogLevel, VerboseFlagAndEnvironment) {
  using spdlog::level::level_enum;
  const struct {
    bool verbose;
    const char* env;
    level_enum level;
    bool unknown;
  } rows[] = {
      {false, nullptr, spdlog::level::info, false},
      {true, nullptr, spdlog::level::debug, false},
      {true, "", spdlog::level::debug, false},
      {false, "", spdlog::level::info, false},
      {true, "warning", spdlog::level::warn, false},
      {false, "Debug", spdlog::level::debug, false},
      {false, "ERROR", spdlog::level::err, false},
      {true, "critical", spdlog::level::critical, false},
      {false, "info", spdlog::level::info, false},
      {false, "loud", spdlog::level::info, true},
      {true, "loud", spdlog::level::debug, true},
  };
  // An unknown name leaves the flag's level in force: "loud" gives info without verbose and debug
  // with it, and sets `unknown` both times. An empty text behaves like null and is not reported.
  for (const auto& row : rows) {
    bool unknown = false;
    EXPECT_EQ(resolve_level(row.verbose, row.env, &unknown), row.level)
        << row.verbose << " " << (row.env ? row.env : "(unset)");
    EXPECT_EQ(unknown, row.unknown);
  }
}

TEST_F(LoggingTest, LineFormatIsExact) {
  setup_logging("hl-format", false, false, false, true);
  const auto logger = get_logger("hl_core.format_test");
  // The INFO call must stay directly below this line and the WARN call directly below that,
  // because the pattern expects `line` and `line + 1`.
  const int line = __LINE__ + 1;
  SPDLOG_LOGGER_INFO(logger, "hello {}", 42);
  SPDLOG_LOGGER_WARN(logger, "careful");
  SPDLOG_LOGGER_DEBUG(logger, "hidden at INFO");
  // Not current_file(): its deprecation warning would land in the file too.
  const std::string text = read(*get_latest_log_file("hl-format"));
  const std::regex expected(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO \\]: hello 42  "
      "\\(hl_core\\.format_test:" + std::to_string(line) + "\\)\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARNING\\]: careful  "
      "\\(hl_core\\.format_test:" + std::to_string(line + 1) + "\\)\n");
  // regex_match has to cover the whole text, so a DEBUG line that slipped through would fail here
  // as well.
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The complaint about LOG_LEVEL must be logged after the new file sink is in place, or it would
// not be in the file read here.
TEST_F(LoggingTest, UnknownLevelWarningReachesTheSinks) {
  setenv("LOG_LEVEL", "loud", 1);
  setup_logging("hl-level", false, false, false, true);
  EXPECT_EQ(root_level(), spdlog::level::info);
  flush_all();
  EXPECT_NE(read(current_file()).find("[WARNING]: No logging level called loud (as specified in "
                                      "env var)  (root:"),
            std::string::npos);
}

TEST_F(LoggingTest, FileNamesByModeAndEveryLoggerFollowsSetup) {
  // Tests that set-up reaches loggers that already exist: this one must take on both the DEBUG
  // threshold and the new file sink.
  const auto early = get_logger("hl_core.early");  // created before set-up
  setup_logging("hl-names", true, true, false, true);
  EXPECT_EQ(early->level(), spdlog::level::debug);
  const fs::path path = current_file();
  EXPECT_EQ(path.parent_path(), fs::path(get_log_dir("hl-names")));
  EXPECT_TRUE(std::regex_match(path.filename().string(),
                               std::regex(R"(hl-names_testing_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log)")))
      << path;
  SPDLOG_LOGGER_DEBUG(early, "from an early logger");
  flush_all();
  EXPECT_NE(read(path).find("from an early logger"), std::string::npos);

  setup_logging("hl-names", false, false, false, true);
  EXPECT_TRUE(std::regex_match(current_file().filename().string(),
                               std::regex(R"(hl-names_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log)")));
}

// File names carry the start time to the second, so two starts within one second share a file and
// a later start gets a new one. Both cases are covered here.
TEST_F(LoggingTest, SecondSetupReplacesSinksAndSameSecondAppends) {
  const auto logger = get_logger("hl_core.replace_test");
  setup_logging("hl-replace", false, false, false, true);
  const fs::path first = current_file();
  SPDLOG_LOGGER_INFO(logger, "one");
  // Wait for the next second so the next start gets its own file.
  while (current_file() == first) {
    // Each round may reopen the first file within the same second; as files are appended to, "one"
    // survives these set-ups.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setup_logging("hl-replace", false, false, false, true);
  }
  const fs::path second = current_file();
  SPDLOG_LOGGER_INFO(logger, "two");
  // Reopens the second file if the clock still shows the same second; "two" must then still be
  // there beside "three".
  setup_logging("hl-replace", false, false, false, true);
  if (current_file() == second) {  // unless the second ticked over meanwhile
    SPDLOG_LOGGER_INFO(logger, "three");
    flush_all();
    EXPECT_NE(read(second).find("two"), std::string::npos);
    EXPECT_NE(read(second).find("three"), std::string::npos);
  }
  flush_all();
  EXPECT_NE(read(first).find("one"), std::string::npos);
  // Finding "two" here would mean that the earlier sink had stayed attached after the later
  // set-up.
  EXPECT_EQ(read(first).find("two"), std::string::npos);
}

TEST_F(LoggingTest, RotationKeepsThreeOldFiles) {
  detail::set_log_rotation_bytes(4096);
  setup_logging("hl-rotate", false, false, false, true);
  const auto logger = get_logger("hl_core.rotate_test");
  // At roughly 100 bytes a line this writes about 40 kB, well over the 16 kB that four files of
  // 4096 bytes hold, so the oldest parts must be dropped.
  for (int i = 0; i < 400; ++i) SPDLOG_LOGGER_INFO(logger, "line {} {}", i, std::string(40, 'x'));
  flush_all();
  const auto names = files_in(get_log_dir("hl-rotate"));
  // The current file plus three rotated ones.
  EXPECT_EQ(names.size(), 4u) << names.size();
  for (const auto& name : names) {
    EXPECT_LE(fs::file_size(fs::path(get_log_dir("hl-rotate")) / name), 4096u) << name;
  }
  EXPECT_NE(read(current_file()).find("line 399"), std::string::npos);
}

TEST(LogListing, NewestFirstFilteredByMode) {
  const fs::path dir = get_log_dir("hl-list");
  EXPECT_TRUE(latest_log_files("hl-list").empty());
  EXPECT_EQ(get_latest_log_file("hl-list"), std::nullopt);
  for (const char* name : {"hl-list_2024-01-01T09-00-00.log", "hl-list_2024-01-02T08-00-00.log",
                           "hl-list_testing_2024-01-03T00-00-00.log", "unrelated.log",
                           "hl-list_2024-01-02T08-00-00.1.log"}) {
    std::ofstream(dir / name) << "x";
  }
  EXPECT_EQ(latest_log_files("hl-list"),
            (std::vector<std::string>{(dir / "hl-list_2024-01-02T08-00-00.log").string(),
                                      (dir / "hl-list_2024-01-02T08-00-00.1.log").string(),
                                      (dir / "hl-list_2024-01-01T09-00-00.log").string()}));
  EXPECT_EQ(get_latest_log_file("hl-list", true),
            (dir / "hl-list_testing_2024-01-03T00-00-00.log").string());
}

TEST(LogListing, OnlyTheNewestStartsAreKept) {
  const fs::path dir = get_log_dir("hl-prune");
  std::vector<std::string> all;
  for (int day = 1; day <= 25; ++day) {
    const std::string stamp = fmt::format("2024-01-{:02}T08-00-00", day);
    for (const auto& name : {"hl-prune_" + stamp + ".log", "hl-prune_" + stamp + ".1.log",
                             "hl-prune_testing_" + stamp + ".log"}) {
      std::ofstream(dir / name) << "x";
    }
  }
  std::ofstream(dir / "notes.log") << "x";
  prune_start_files(dir, "hl-prune", false, 20);
  const auto left = files_in(dir);
  EXPECT_EQ(left.size(), 20u * 2 + 25 + 1);
  for (const char* gone : {"hl-prune_2024-01-05T08-00-00.log", "hl-prune_2024-01-01T08-00-00.1.log"}) {
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  }
  for (const char* kept : {"hl-prune_2024-01-06T08-00-00.log", "hl-prune_2024-01-06T08-00-00.1.log",
                           "hl-prune_testing_2024-01-01T08-00-00.log", "notes.log"}) {
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  }
}

TEST(LogFile, EveryLineIsInTheFileWhenTheCallReturns) {
  // SIGKILL cannot be caught, so no handler or exit-time flush can help: the lines must have left
  // the process before raise.
  for (const int signal : {SIGTERM, SIGKILL}) {
    const std::string name = "hl-killed-" + std::to_string(signal);
    const auto child = hl_testsupport::run_in_child([&] {
      setup_logging(name, false, false, false, true);
      const auto logger = get_logger("hl_core.killed_test");
      for (int i = 0; i < 5; ++i) SPDLOG_LOGGER_INFO(logger, "info line {}", i);
      SPDLOG_LOGGER_ERROR(logger, "the last error");
      raise(signal);
    });
    // Confirms that the signal ended the child, not an earlier failure.
    EXPECT_EQ(child.signal, signal);
    const std::string text = read(*get_latest_log_file(name));
    EXPECT_NE(text.find("info line 4"), std::string::npos) << signal;
    EXPECT_NE(text.find("[ERROR]: the last error"), std::string::npos) << signal;
  }
}

TEST(UnhandledError, ProgramsLogItAndExitNonZero) {
  const auto log_text = [](const char* name) {
    return read(*get_latest_log_file(name));
  };
  // An exception that escapes everything reaches the terminate hook.
  const auto escaped = hl_testsupport::run_in_child([] {
    setup_logging("hl-escape", false, false, false, true);
    // An exception leaving a thread's function calls std::terminate, which no try block around
    // join could intercept.
    std::thread([] { throw std::runtime_error("boom"); }).join();
  });
  EXPECT_EQ(escaped.exit_status, 1) << escaped.stderr_text;  // the hook, not a crash
  EXPECT_NE(log_text("hl-escape").find("[ERROR]: Unhandled exception  (root:"), std::string::npos);
  // The leading newline checks that type and message start a line of their own below the log line.
  EXPECT_NE(log_text("hl-escape").find("\nstd::runtime_error: boom"), std::string::npos);
  // Without a standard-error sink the default handling shows it there too.
  EXPECT_NE(escaped.stderr_text.find("std::runtime_error: boom"), std::string::npos);

  // A program's main guarded by guarded_main.
  const auto guarded = hl_testsupport::run_in_child([] {
    setup_logging("hl-guarded", false, false, true, true);
    // _exit hands over guarded_main's status without running exit handlers or static destructors
    // in the child.
    _exit(guarded_main([]() -> int { throw std::invalid_argument("bad start"); }));
  });
  EXPECT_EQ(guarded.exit_status, 1);
  EXPECT_NE(log_text("hl-guarded").find("Unhandled exception"), std::string::npos);
  EXPECT_NE(log_text("hl-guarded").find("std::invalid_argument: bad start"), std::string::npos);
  // With standard error as a sink the error appears there once, as a log line.
  EXPECT_NE(guarded.stderr_text.find("bad start"), std::string::npos);
  // The first and last occurrence are the same, so the text appears exactly once.
  EXPECT_EQ(guarded.stderr_text.find("bad start"), guarded.stderr_text.rfind("bad start"));
}

}  // namespace
}  // namespace hl_core
