#pragma once
// What the watchers with a settings file share: their seconds and the checks of them, the
// server options, how they stop, and their main around the command line.

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hl_core/settings_table.hpp"
#include "hl_core/stop_flag.hpp"
#include "hl_core/stop_signals.hpp"

namespace hl_program {

/// Far beyond any use, and well inside what a duration holds.
inline constexpr double kMaxSeconds = 1e9;
/// What a number of seconds must be, said after the option or key it is about.
inline constexpr const char* kSecondsRule = "must be a number of seconds above 0 and at most 1e9";
/// Polls closer than this would spend a core on looking, for nothing a user sees. Held to in
/// the file and on the command line; code that builds the settings itself (tests on virtual
/// time) may poll faster.
inline constexpr double kMinPollSeconds = 0.1;

/// Whether `value` is a number of seconds that kSecondsRule allows.
bool usable_seconds(double value);

/// Throws the error of `section`'s "poll_time" when `poll_time` is below kMinPollSeconds.
void check_poll_time(hl_core::SettingsTable& section, double poll_time);

/// Checks of a command-line value in seconds, where 0 leaves the file's value: one that
/// kSecondsRule allows; for the poll time, also at least kMinPollSeconds. Text that is no number
/// passes, so that the conversion says what is wrong with it.
const CLI::Validator& seconds_option();
const CLI::Validator& poll_time_option();

/// The command line of a watcher, as far as every watcher has it.
struct WatcherArgs {
  std::optional<std::string> host;
  std::optional<std::string> port;
  bool testing = false;
  bool verbose = false;
  /// The settings file's keys that nothing reads, one line each, to be logged once logging is
  /// set up.
  std::vector<std::string> unknown_settings;
};

/// Whether the exact token "--testing" is among the arguments: the mode decides the defaults,
/// so it is known before the command line is parsed.
bool testing_asked(int argc, const char* const* argv);

/// Adds --host, --port (checked, so that a wrong port is a usage error like any other
/// option's), --testing and --verbose into `args`.
void add_watcher_options(CLI::App& app, WatcherArgs& args);

/// The command line was the whole job (help, the version, a usage error, a --stop carried
/// out): the program ends with `status`.
struct ArgsExit {
  int status;
};

/// Runs `parse`, which reads the command line: absent when the program goes on, else its exit
/// status: an ArgsExit's, or 1 once what any other exception says (a broken settings file, or
/// no folder for it) is on standard error.
std::optional<int> read_command_line(const std::function<void()>& parse);

/// Runs `body` as the guarded main of `program` (run), its lines on standard error and in its
/// log file, after warning on `log` of the settings file's unknown keys.
int run_watcher(const std::string& program, const std::shared_ptr<spdlog::logger>& log,
                const WatcherArgs& args, const std::function<int()>& body);

/// Why a watcher's loop ended.
enum class StopReason { kNone, kInterrupt, kTerminate, kAsked, kParentDied, kSourceGone };

/// Keeps `reason` in `kept` unless another came first (from any thread).
void keep_first(std::atomic<StopReason>& kept, StopReason reason);

/// The program's stop requests on `flag` for as long as the result lives
/// (hl_core::StopSignals), each handed to `stop` as its StopReason.
hl_core::StopSignals stop_signals(hl_core::StopFlag& flag, std::function<void(StopReason)> stop,
                                  const std::string& program);

/// Says on `log` that `program` stopped on a stop request: "... stopped by keyboard interrupt",
/// "... by termination signal" or "... on request (--stop)"; nothing for the other reasons,
/// whose own lines said them.
void log_stopped(const std::shared_ptr<spdlog::logger>& log, const std::string& program,
                 StopReason reason);

}  // namespace hl_program
