#pragma once
// Named loggers that all feed one root log: one threshold, one set of sinks, and the set-up
// that programs call first.

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hl_core/source_location.hpp"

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
/// The current root threshold.
spdlog::level::level_enum root_level();

/// The line format of every sink: "YYYY-MM-DD HH:MM:SS [LEVEL]: message  (logger:line)", the
/// time local, the level name padded to five characters.
std::unique_ptr<spdlog::formatter> make_line_formatter();

/// Configures logging for program `name` ("hl-notify", "hl-watcher-afk"): threshold INFO, DEBUG
/// with `verbose`, both overridden by the environment variable LOG_LEVEL; every earlier sink
/// removed; a standard-error sink with `log_stderr`; with `log_file` a file
/// "{name}[_testing]_{local time}.log" in get_log_dir(name), appended to and rotated at 10 MiB
/// keeping 3 old files; and the unhandled-error hook. File system errors propagate.
void setup_logging(const std::string& name, bool testing = false, bool verbose = false,
                   bool log_stderr = true, bool log_file = false);

/// The threshold that `verbose` and the LOG_LEVEL text give (case-insensitive; empty counts as
/// unset). Sets `unknown` when the text names no level, and the threshold stays the flag's.
spdlog::level::level_enum resolve_level(bool verbose, const char* log_level, bool* unknown);

/// Start files (a log file and its rotated parts) kept per program and mode: setup_logging
/// removes the oldest beyond these.
inline constexpr std::size_t kKeptStartFiles = 20;

/// Removes the log files of all but the newest `keep` starts of `name` in the mode from `dir`.
void prune_start_files(const std::filesystem::path& dir, const std::string& name, bool testing,
                       std::size_t keep);

/// Log files of `name` in normal or testing mode, newest first (by name, which sorts like the
/// start time).
std::vector<std::string> latest_log_files(const std::string& name, bool testing = false);

/// The newest log file of `name`, or absent.
std::optional<std::string> get_latest_log_file(const std::string& name, bool testing = false);

/// The path of the file the newest file sink writes, or absent. Deprecated: its first call in a
/// process warns once, attributed to the caller.
[[deprecated("kept for compatibility; use get_latest_log_file")]] std::optional<std::string>
get_log_file_path(SourceLocation caller = SourceLocation::current());

/// Logs an exception that nothing caught ("Unhandled exception" at ERROR on the root log, with
/// its type and message) and, when standard error is not a sink, also prints it there.
void log_unhandled_exception(std::exception_ptr error);

/// Logs the one line that ends a program on an error the user mends (a setting, a file) at
/// ERROR on the root log and, when standard error is not a sink, also prints it there.
void log_ending_line(const std::string& line);

namespace detail {
/// Size at which log files rotate; a seam so tests need not write 10 MiB.
void set_log_rotation_bytes(std::size_t bytes);
}  // namespace detail

}  // namespace hl_core
