#pragma once
// The hl-notify command line: the commands start (the default), checkin, status and snooze,
// parsed and wired to the service here; --stop on Windows.

namespace hl_notify {

/// Runs the command line; returns the process's exit status.
int run_cli(int argc, char** argv);

/// Sets the main bundle identifier on macOS (logging "Setting NSBundle for macOS"); does
/// nothing elsewhere.
void init_macos();

}  // namespace hl_notify
