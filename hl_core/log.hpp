#pragma once
// Named loggers that all feed one root log: one threshold, one set of sinks.

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace hl_core {

/// The logger named `name` (a module's dotted name, "root" for the root log), created on first
/// use. Every logger writes to the root sinks and follows the root threshold, whenever it was
/// created. Log through the SPDLOG_LOGGER_* macros so lines carry their source line.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

/// The sink list every logger writes to; replacing its sinks reroutes all loggers at once.
/// Until logging is set up it holds one standard-error sink for warnings and above.
std::shared_ptr<spdlog::sinks::dist_sink_mt> root_sinks();

/// Sets the threshold of the root log and of every named logger.
void set_root_level(spdlog::level::level_enum level);

/// The line format of every sink: "YYYY-MM-DD HH:MM:SS [LEVEL]: message  (logger:line)".
std::unique_ptr<spdlog::formatter> make_line_formatter();

}  // namespace hl_core
