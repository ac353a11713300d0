#include <string_view>

#include "hl_notify/balloon_keeper_windows.hpp"
#include "hl_notify/cli_system.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"
#include "hl_program/program.hpp"

namespace hl_notify {

const char* const kFollowHelp =
    "Stay running: print again whenever the figures change (looking every minute, and at once "
    "on a snooze); ends on Ctrl-C or when the reader of the output goes away.";

bool show_checkin_through_running_service(bool testing) {
  return post_to_icon_window(shell_icon_title(testing), kShowTimeTodayMessage);
}

// A balloon goes with the icon of the process that showed it: a keeper shows it instead.
bool show_beyond_exit(const std::string& title, const std::string& body) {
  return hand_to_keeper(title, body);
}

std::optional<int> run_system_helper(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kKeeperOption) return std::nullopt;
  // Nobody reads a detached program's standard error: its file says what it did.
  const hl_program::Start setup{.log_name = kKeeperLogName,
                                .logging = hl_program::Logging::kConsoleAndFile};
  return hl_program::run(
      setup, [&] { return run_keeper(std::vector<std::string>(argv + 2, argv + argc)); });
}

// Windows has no SIGPIPE: a write to a closed pipe fails.
void ignore_broken_pipe() {}

}  // namespace hl_notify
