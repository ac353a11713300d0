// What the skeleton gives every program alike, seen from outside: the programs run as children.
#include "hl_program/program.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hl_core/config.hpp"
#include "hl_core/dirs.hpp"
#include "testsupport/process.hpp"

namespace hl_program {
namespace {

using hl_testsupport::Process;
namespace fs = std::filesystem;

// What a program wrote, with Windows' line ends as "\n": its console stream is in text mode.
std::string plain_lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

// A settings file of the temporary home, written for one case and removed after it.
class SettingsFile {
 public:
  SettingsFile(const std::string& app, const std::string& text) : path_(hl_core::config_file(app)) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_) << text;
  }
  ~SettingsFile() { fs::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

TEST(Programs, VersionAndItsHelp) {
  const struct {
    const char* name;
    const char* path;
  } programs[] = {
      {"hl-notify", HL_NOTIFY_PATH},
      {"hl-watcher-afk", HL_WATCHER_AFK_PATH},
      {"hl-watcher-input", HL_WATCHER_INPUT_PATH},
  };
  for (const auto& program : programs) {
    Process version(program.path, {"--version"});
    std::vector<std::string> lines;
    while (auto line = version.read_line(std::chrono::seconds(20))) lines.push_back(*line);
    const auto result = version.wait();
    EXPECT_EQ(result.exit_status, 0) << program.name << result.stderr_text;
    EXPECT_EQ(lines, std::vector<std::string>{std::string(program.name) + " " HL_PROJECT_VERSION})
        << program.name;

    Process help(program.path, {"--help"});
    std::string text;
    while (auto line = help.read_line(std::chrono::seconds(20))) text += *line + "\n";
    EXPECT_EQ(help.wait().exit_status, 0) << program.name;
    EXPECT_NE(text.find("--version"), std::string::npos) << program.name << "\n" << text;
  }
}

// Every help text of every program fits a terminal of 80 columns: the program's and each of its
// subcommands', as its own help lists them.
TEST(Programs, HelpLinesFitEightyColumns) {
  const auto help_of = [](const char* path, const std::vector<std::string>& args) {
    Process help(path, args);
    std::vector<std::string> lines;
    while (auto line = help.read_line(std::chrono::seconds(20))) {
      lines.push_back(plain_lines(*line));
    }
    EXPECT_EQ(help.wait().exit_status, 0) << path;
    return lines;
  };
  const auto columns = [](const std::string& line) {
    std::size_t count = 0;
    for (const char c : line) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
  };
  for (const char* path : {HL_NOTIFY_PATH, HL_WATCHER_AFK_PATH, HL_WATCHER_INPUT_PATH}) {
    std::vector<std::vector<std::string>> commands = {{"--help"}};
    bool listed = false;
    for (const auto& line : help_of(path, {"--help"})) {
      if (line == "Subcommands:") {
        listed = true;
      } else if (listed && line.rfind("  ", 0) == 0 && line[2] != ' ') {
        commands.push_back({line.substr(2, line.find(' ', 2) - 2), "--help"});
      } else if (line.empty()) {
        listed = false;
      }
    }
    if (std::string(path) == HL_NOTIFY_PATH) {
      EXPECT_GE(commands.size(), 5u) << "hl-notify's subcommands, as its help lists them";
    }
    for (const auto& args : commands) {
      for (const auto& line : help_of(path, args)) {
        EXPECT_LE(columns(line), 80u) << path << " " << args[0] << ":\n" << line;
      }
    }
  }
}

// A bad option is a usage error: status 2 and one line that names the option, in every program.
TEST(Programs, BadOptionsEndWithOneLineAndStatus2) {
  const struct {
    const char* path;
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {HL_WATCHER_AFK_PATH,
       {"--port", "abc"},
       "--port: must be a number from 1 to 65535 (0: the file's value), not abc"},
      {HL_WATCHER_AFK_PATH,
       {"--port", "70000"},
       "--port: must be a number from 1 to 65535 (0: the file's value), not 70000"},
      {HL_WATCHER_AFK_PATH,
       {"--poll-time", "0.01"},
       "--poll-time: must be at least 0.1 seconds (0: the file's value), not 0.01"},
      {HL_WATCHER_AFK_PATH, {"--timeout", "soon"}, "Could not convert: --timeout = soon"},
      {HL_WATCHER_AFK_PATH,
       {"--frobnicate"},
       "The following argument was not expected: --frobnicate"},
      {HL_WATCHER_INPUT_PATH,
       {"--frobnicate"},
       "The following argument was not expected: --frobnicate"},
      {HL_WATCHER_INPUT_PATH,
       {"--verbose", "loud"},
       "The following argument was not expected: loud"},
      {HL_NOTIFY_PATH, {"--frobnicate"}, "The following argument was not expected: --frobnicate"},
      {HL_NOTIFY_PATH,
       {"snooze", "--testing", "--for"},
       "The following argument was not expected: --for"},
      {HL_NOTIFY_PATH, {"status", "--format"}, "--format: 1 required TEXT missing"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"--testing"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Process program(row.path, args);
    const auto result = program.wait();
    EXPECT_EQ(result.exit_status, 2) << row.line << "\n" << result.stderr_text;
    EXPECT_EQ(plain_lines(result.stderr_text), row.line + "\n") << row.path;
  }
}

// Settings that cannot work end the program at once with one line naming the file, the table
// and the key, never as an unhandled exception some seconds later.
TEST(Programs, WrongSettingsAreRefusedAtStart) {
  const std::string commit_rule =
      "[client-testing] commit_interval must be a number of seconds above 0 and at most 86400";
  const struct {
    const char* path;
    std::vector<std::string> args;
    std::string app;
    std::string text;
    std::string line;  // after "{file}: "
    bool logged;       // an ERROR line of the log, else the whole of standard error
  } rows[] = {
      {HL_WATCHER_INPUT_PATH,
       {},
       "hl-client",
       "[client-testing]\ncommit_interval = nan\n",
       commit_rule,
       true},
      {HL_WATCHER_INPUT_PATH,
       {},
       "hl-client",
       "[client-testing]\ncommit_interval = 1e13\n",
       commit_rule,
       true},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-client",
       "[client-testing]\ncommit_interval = -1\n",
       commit_rule,
       true},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-client",
       "[client-testing]\ncommit_interval = 0\n",
       commit_rule,
       true},
      {HL_NOTIFY_PATH,
       {"start"},
       "hl-client",
       "[client-testing]\ncommit_interval = inf\n",
       commit_rule,
       true},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-client",
       "[server-testing]\nport = \"http\"\n",
       "[server-testing] port must be a number from 1 to 65535, not \"http\"",
       true},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-watcher-afk",
       "[hl-watcher-afk-testing]\npoll_time = 1e-9\n",
       "[hl-watcher-afk-testing] poll_time must be at least 0.1 seconds, not 1e-09",
       false},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-watcher-afk",
       "[hl-watcher-afk-testing]\npoll_time = 0.05\n",
       "[hl-watcher-afk-testing] poll_time must be at least 0.1 seconds, not 0.05",
       false},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-watcher-afk",
       "[hl-watcher-afk-testing]\npoll_time = nan\n",
       "\"poll_time\" must be a number of seconds above 0 and at most 1e9",
       false},
  };
  for (const auto& row : rows) {
    const SettingsFile file(row.app, row.text);
    std::vector<std::string> args = row.args;
    args.push_back("--testing");
    Process program(row.path, args);
    const auto result = program.wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(result.has_value()) << row.text << " was taken";
    EXPECT_EQ(result->exit_status, 1) << row.text << result->stderr_text;
    const std::string line = file.path() + ": " + row.line;
    if (row.logged) {
      EXPECT_NE(result->stderr_text.find("[ERROR]: " + line + "  ("), std::string::npos)
          << row.text << result->stderr_text;
    } else {
      EXPECT_EQ(plain_lines(result->stderr_text), line + "\n") << row.text;
    }
    EXPECT_EQ(result->stderr_text.find("Unhandled exception"), std::string::npos)
        << row.text << result->stderr_text;
  }
}

// A queue file that cannot be opened is said in one line naming it.
TEST(Programs, AnUnusableQueueFileEndsWithOneLine) {
  const fs::path queue = hl_core::utf8_path(hl_core::get_data_dir("hl-client")) / "queued" /
                         "hl-watcher-afk-testing.v1.sqlite";
  fs::create_directories(queue / "a folder");
  Process program(HL_WATCHER_AFK_PATH, {"--testing"});
  const auto result = program.wait();
  fs::remove_all(queue);
  EXPECT_EQ(result.exit_status, 1) << result.stderr_text;
  const auto at = result.stderr_text.find("[ERROR]: ");
  ASSERT_NE(at, std::string::npos) << result.stderr_text;
  EXPECT_NE(result.stderr_text.find(queue.string(), at), std::string::npos) << result.stderr_text;
  EXPECT_EQ(result.stderr_text.find("Unhandled exception"), std::string::npos)
      << result.stderr_text;
}

// A misspelt table or key leaves its defaults in force: the program says so once and goes on.
TEST(Programs, UnknownTablesAndKeysAreWarnedOfNamingTheFile) {
  const struct {
    const char* path;
    std::vector<std::string> args;
    std::string app;
    std::string text;
    std::string warning;  // after "{file}: "
  } rows[] = {
      {HL_WATCHER_INPUT_PATH,
       {},
       "hl-client",
       "[clinet-testing]\ncommit_interval = 5\n",
       "unknown table [clinet-testing] (did you mean [client-testing]?)"},
      {HL_WATCHER_AFK_PATH, {}, "hl-client", "[proxy]\nurl = \"x\"\n", "unknown table [proxy]"},
      {HL_WATCHER_AFK_PATH,
       {},
       "hl-watcher-afk",
       "[hl-watcher-afk-testing]\ntimeout = 20\n[hl-watcher-afk-testnig]\ntimeout = 5\n",
       "unknown table [hl-watcher-afk-testnig] (did you mean [hl-watcher-afk-testing]?)"},
      {HL_NOTIFY_PATH,
       {"start"},
       "hl-notify",
       "[brakes]\nevery = \"30m\"\n",
       "unknown table [brakes] (did you mean [breaks]?)"},
      {HL_NOTIFY_PATH,
       {"start"},
       "hl-notify",
       "[breaks]\nevry = \"30s\"\n",
       "unknown key \"evry\" in [breaks] (did you mean \"every\"?)"},
  };
  for (const auto& row : rows) {
    const SettingsFile file(row.app, row.text);
    std::vector<std::string> args = row.args;
    args.push_back("--testing");
    Process program(row.path, args);
    const std::string warning = "[WARNING]: " + file.path() + ": " + row.warning + "  (";
    EXPECT_TRUE(program.wait_for_error_text(warning)) << row.text;
    const auto result = program.stop(SIGTERM);
    std::size_t count = 0;
    for (auto at = result.stderr_text.find(warning); at != std::string::npos;
         at = result.stderr_text.find(warning, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << row.text << result.stderr_text;
  }
}

}  // namespace
}  // namespace hl_program
