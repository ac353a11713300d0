// What the skeleton gives every program alike, seen from outside: the programs run as children.
#include "hl_program/program.hpp"

#include <gtest/gtest.h>

#include "testsupport/process.hpp"

namespace hl_program {
namespace {

using hl_testsupport::Process;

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

}  // namespace
}  // namespace hl_program
