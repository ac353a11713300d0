#include "hl_core/stop_signals_windows.hpp"
#include "hl_program/stop_option.hpp"

namespace hl_program {

void add_stop_flag(CLI::App& app, bool& asked, const std::string& help) {
  app.add_flag("--stop", asked, help);
}

std::optional<int> carry_out_stop(bool asked, const std::string& program) {
  if (!asked) return std::nullopt;
  return hl_core::stop_command(program);
}

}  // namespace hl_program
