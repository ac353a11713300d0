#include <csignal>

#include "hl_notify/cli_system.hpp"

namespace hl_notify {

const char* const kFollowHelp =
    "Stay running: print again whenever the figures change (looking every minute, and at once "
    "on SIGUSR1 or a snooze); ends on SIGTERM, SIGINT or when the reader of the output goes "
    "away.";

bool show_checkin_through_running_service(bool) { return false; }

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace hl_notify
