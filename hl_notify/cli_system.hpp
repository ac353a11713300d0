#pragma once
// What the command line has of this system's own: one implementation per system
// (cli_posix.cpp, cli_windows.cpp), so that cli.cpp holds none.

namespace hl_notify {

/// The help of `status --follow`: what wakes it and what ends it here.
extern const char* const kFollowHelp;

/// Asks the running `start` of this mode to show the day, as "Time today" in its menu; false
/// where none runs or the system has no way to ask (only Windows asks: a second program there
/// would show a second icon, and hold the prompt for as long as its balloon shows).
bool show_checkin_through_running_service(bool testing);

/// A reader of the output that went away ends the program through a failed write, not through
/// a signal (SIGPIPE where there is one).
void ignore_broken_pipe();

}  // namespace hl_notify
