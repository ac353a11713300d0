#pragma once
// The one skeleton of the programs: the command line with --version (and --stop where the
// system has a way to ask a running program to stop), logging set up the way each program
// keeps its lines, its stop requests, and the guarded main.

#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hl_core/stop_flag.hpp"
#include "hl_core/stop_signals.hpp"

namespace hl_program {

/// What --version prints: "{program} {version}", the version of the project's build.
std::string version_text(const std::string& program);

/// The status of every usage error (a wrong option or value), whatever CLI11's code for it.
inline constexpr int kUsageStatus = 2;

/// A program's command line: a CLI11 app named after the program, with --version, whose help
/// is wrapped to 80 columns (HelpFormatter).
class CommandLine {
 public:
  CommandLine(std::string program, std::string description,
              const std::string& version_help = "print the version and exit");

  /// The app, for the program's own options and subcommands.
  CLI::App& app() { return app_; }
  /// On Windows, --stop: stop the running program of this user as Ctrl-C does
  /// (hl_core::stop_command). Other systems have no such option.
  void add_stop_option(const std::string& help);
  /// Parses; the exit status when the command line ends the program here (after --help or
  /// --version, a usage error printed as its one line naming the option with kUsageStatus,
  /// or a --stop carried out), absent when the program goes on.
  std::optional<int> parse(int argc, const char* const* argv);

 private:
  std::string program_;
  CLI::App app_;
  bool stop_ = false;
};

/// Where a program's lines go.
enum class Logging {
  /// hl_core::setup_logging with standard error and a log file.
  kConsoleAndFile,
  /// hl_core::setup_logging with standard error only.
  kConsole,
  /// With a console window: plain lines on standard error at INFO (DEBUG when verbose), with
  /// no log file, no LOG_LEVEL and no unhandled-error hook. Without one (started at log-on)
  /// its lines would go nowhere: then as kConsoleAndFile.
  kPlainConsoleElseFile,
};

/// How a program starts once its command line is read.
struct Start {
  std::string log_name;  ///< the name of its log files
  Logging logging = Logging::kConsoleAndFile;
  bool testing = false;
  bool verbose = false;
};

/// Sets up logging as `start` says.
void set_up_logging(const Start& start);

/// Sets up logging, then runs `body` as the program's guarded main: its status, or 1 when an
/// exception escapes it (logged as unhandled).
int run(const Start& start, const std::function<int()>& body);

/// The program's stop requests on `flag` for as long as the result lives (hl_core::StopSignals),
/// each said on `log` as "Stopping on SIGTERM" and so on.
hl_core::StopSignals stop_signals(hl_core::StopFlag& flag, std::shared_ptr<spdlog::logger> log,
                                  const std::string& program);

}  // namespace hl_program
