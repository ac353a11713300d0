#pragma once
// What the command line has of this system's own: one implementation per system
// (cli_posix.cpp, cli_windows.cpp), so that cli.cpp holds none.

#include <optional>
#include <string>

namespace hl_notify {

/// The help of `status --follow`: what wakes it and what ends it here.
extern const char* const kFollowHelp;

/// Asks the running `start` of this mode to show the day, as "Time today" in its menu; false
/// where none runs or the system has no way to ask (only Windows asks: a second program there
/// would show a second icon, and hold the prompt for as long as its balloon shows).
bool show_checkin_through_running_service(bool testing);

/// Shows a notification through a process that outlives this one, where this program's end
/// would take it off the screen (Windows: a balloon goes with the icon of the program that
/// showed it, so a keeper process shows it), and returns without waiting for it. False where
/// the system keeps notifications by itself, or none could be handed over: the caller shows it.
bool show_beyond_exit(const std::string& title, const std::string& body);

/// The run of this system's helper process when the command line is one's (Windows: the keeper
/// of show_beyond_exit's balloons): its exit status; absent for any other command line.
std::optional<int> run_system_helper(int argc, char** argv);

/// A reader of the output that went away ends the program through a failed write, not through
/// a signal (SIGPIPE where there is one).
void ignore_broken_pipe();

}  // namespace hl_notify
