#include <csignal>

#include "hl_notify/cli_system.hpp"

namespace hl_notify {

const char* const kFollowHelp =
    "Stay running: print again whenever the figures change (looking every minute, and at once "
    "on SIGUSR1 or a snooze); ends on SIGTERM, SIGINT or when the reader of the output goes "
    "away.";

bool show_checkin_through_running_service(bool) { return false; }

// The notification service keeps what it was given.
bool show_beyond_exit(const std::string&, const std::string&) { return false; }

std::optional<int> run_system_helper(int, char**) { return std::nullopt; }

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace hl_notify
