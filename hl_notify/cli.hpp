#pragma once
// The hl-notify command line: the group "main" with its step, and the commands start and
// checkin.

namespace hl_notify {

/// Runs the command line; returns the process's exit status.
int run_cli(int argc, char** argv);

/// Sets the main bundle identifier on macOS (logging "Setting NSBundle for macOS"); does
/// nothing elsewhere.
void init_macos();

}  // namespace hl_notify
