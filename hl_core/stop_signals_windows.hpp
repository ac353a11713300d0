#pragma once
// The stop asked for by another process, which only Windows needs: there it is the one clean
// stop of a program without a console.

#include <chrono>
#include <string>

namespace hl_core {

/// What became of ask_to_stop.
enum class StopOutcome { kEnded, kNotRunning, kStillRunning };

/// Asks the running `program` of this user (see StopSignals) to stop as on Ctrl-C, and waits
/// until its thread that made the StopSignals has ended (after putting away what it held), at
/// most `limit`.
StopOutcome ask_to_stop(const std::string& program, std::chrono::milliseconds limit);

/// The `--stop` of a program's command line: ask_to_stop with a limit of 30 s, a line on
/// standard output or error saying what became of it, and the exit status (0 when the program
/// has ended or was not running, 1 when it is still running).
int stop_command(const std::string& program);

}  // namespace hl_core
