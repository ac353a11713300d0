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

/// A reader of the output that went away ends the program through a failed write, not through
/// a signal (SIGPIPE where there is one).
void ignore_broken_pipe();

}  // namespace hl_notify
