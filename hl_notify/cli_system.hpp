#pragma once
// What the command line has of this system's own: one implementation per system
// (cli_posix.cpp, cli_windows.cpp), so that cli.cpp holds none.

#include <CLI/CLI.hpp>

#include <optional>

namespace hl_notify {

/// The help of `status --follow`: what wakes it and what ends it here.
extern const char* const kFollowHelp;

/// Adds the group's flags of this system (--stop on Windows) to `app`.
void add_system_flags(CLI::App& app);
/// Runs what such a flag asked for, once parsed; absent when none was given.
std::optional<int> run_system_flags();

/// Asks the running `start` of this mode to show the day, as "Time today" in its menu; false
/// where none runs or the system has no way to ask (only Windows asks: a second program there
/// would show a second icon, and hold the prompt for as long as its balloon shows).
bool show_checkin_through_running_service(bool testing);

/// A reader of the output that went away ends the program through a failed write, not through
/// a signal (SIGPIPE where there is one).
void ignore_broken_pipe();

}  // namespace hl_notify
