#pragma once
// --stop, where the system has it: one implementation per system (stop_option_posix.cpp,
// stop_option_windows.cpp), so that the skeleton holds none.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace hl_program {

/// Adds --stop to `app`, setting `asked`; nothing where the system has no way to ask.
void add_stop_flag(CLI::App& app, bool& asked, const std::string& help);

/// Stops the running `program` of this user when `asked`: the exit status of that.
std::optional<int> carry_out_stop(bool asked, const std::string& program);

}  // namespace hl_program
