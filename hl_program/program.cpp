#include "hl_program/program.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include "hl_core/log.hpp"
#include "hl_core/main_guard.hpp"
#include "hl_core/platform.hpp"
#include "hl_program/help_format.hpp"
#include "hl_program/stop_option.hpp"

namespace hl_program {
namespace {

void set_up_plain_console_logging(bool verbose) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_formatter(hl_core::make_line_formatter());
  hl_core::root_sinks()->set_sinks({sink});
  hl_core::set_root_level(verbose ? spdlog::level::debug : spdlog::level::info);
}

}  // namespace

std::string version_text(const std::string& program) { return program + " " HL_PROJECT_VERSION; }

CommandLine::CommandLine(std::string program, std::string description,
                         const std::string& version_help)
    : program_(std::move(program)), app_(std::move(description), program_) {
  // Before any subcommand is added: each takes its parent's formatter.
  app_.formatter(std::make_shared<HelpFormatter>());
  app_.set_version_flag("--version", version_text(program_), version_help);
  // One line that names the option and what is wrong with it, on every program alike.
  app_.failure_message(
      [](const CLI::App*, const CLI::Error& error) { return std::string(error.what()) + "\n"; });
}

void CommandLine::add_stop_option(const std::string& help) { add_stop_flag(app_, stop_, help); }

std::optional<int> CommandLine::parse(int argc, const char* const* argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app_.exit(error);
    return status == 0 ? status : kUsageStatus;
  }
  return carry_out_stop(stop_, program_);
}

void set_up_logging(const Start& start) {
  if (start.logging == Logging::kPlainConsoleElseFile && hl_core::platform::has_console_window()) {
    set_up_plain_console_logging(start.verbose);
    return;
  }
  hl_core::setup_logging(start.log_name, start.testing, start.verbose, true,
                         start.logging != Logging::kConsole);
}

int run(const Start& start, const std::function<int()>& body) {
  set_up_logging(start);
  return hl_core::guarded_main(body);
}

hl_core::StopSignals stop_signals(hl_core::StopFlag& flag, std::shared_ptr<spdlog::logger> log,
                                  const std::string& program) {
  return hl_core::StopSignals(
      flag,
      [log = std::move(log)](hl_core::StopRequest request) {
        SPDLOG_LOGGER_INFO(log, "Stopping on {}", hl_core::stop_request_name(request));
      },
      program);
}

}  // namespace hl_program
