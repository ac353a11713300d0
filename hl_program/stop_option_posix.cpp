// A running program here stops on SIGINT or SIGTERM, which the system sends: no --stop.
#include "hl_program/stop_option.hpp"

namespace hl_program {

void add_stop_flag(CLI::App&, bool&, const std::string&) {}

std::optional<int> carry_out_stop(bool, const std::string&) { return std::nullopt; }

}  // namespace hl_program
