#include "hl_program/watcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hl_client/url.hpp"
#include "hl_core/json.hpp"
#include "hl_program/program.hpp"

namespace hl_program {
namespace {

// The value of `text` when it is a number and nothing more.
std::optional<double> number(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// What is wrong with a command-line value in seconds at least `least`; empty when nothing is.
std::string seconds_refusal(const std::string& text, double least) {
  const auto value = number(text);
  if (!value || *value == 0) return "";
  if (!usable_seconds(*value)) {
    return fmt::format("{} (0: the file's value), not {}", kSecondsRule, text);
  }
  if (*value < least) {
    return fmt::format("must be at least {} seconds (0: the file's value), not {}",
                       hl_core::float_repr(least), text);
  }
  return "";
}

}  // namespace

bool usable_seconds(double value) {
  return std::isfinite(value) && value > 0 && value <= kMaxSeconds;
}

void check_poll_time(hl_core::SettingsTable& section, double poll_time) {
  if (poll_time >= kMinPollSeconds) return;
  throw section.error(
      "poll_time",
      "[{table}] {key} must be at least " + hl_core::float_repr(kMinPollSeconds) + " seconds, not ",
      hl_core::float_repr(poll_time));
}

const CLI::Validator& seconds_option() {
  static const CLI::Validator validator([](std::string& text) { return seconds_refusal(text, 0); },
                                        "SECONDS");
  return validator;
}

const CLI::Validator& poll_time_option() {
  static const CLI::Validator validator(
      [](std::string& text) { return seconds_refusal(text, kMinPollSeconds); }, "SECONDS");
  return validator;
}

bool testing_asked(int argc, const char* const* argv) {
  return std::any_of(argv + 1, argv + argc,
                     [](const char* token) { return std::string(token) == "--testing"; });
}

void add_watcher_options(CLI::App& app, WatcherArgs& args) {
  static const CLI::Validator port(
      [](std::string& text) -> std::string {
        if (text.empty() || text == "0" || hl_client::is_port_number(text)) return "";
        return "must be a number from 1 to 65535 (0: the file's value), not " + text;
      },
      "PORT");
  app.add_option("--host", args.host, "server host");
  app.add_option("--port", args.port, "server port")->check(port);
  app.add_flag("--testing", args.testing, "run in testing mode");
  app.add_flag("--verbose", args.verbose, "run with verbose logging");
}

std::optional<int> read_command_line(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const ArgsExit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return std::nullopt;
}

int run_watcher(const std::string& program, const std::shared_ptr<spdlog::logger>& log,
                const WatcherArgs& args, const std::function<int()>& body) {
  const Start start{.log_name = program,
                    .logging = Logging::kConsoleAndFile,
                    .testing = args.testing,
                    .verbose = args.verbose};
  return run(start, [&] {
    for (const auto& line : args.unknown_settings) SPDLOG_LOGGER_WARN(log, "{}", line);
    return body();
  });
}

void keep_first(std::atomic<StopReason>& kept, StopReason reason) {
  StopReason none = StopReason::kNone;
  kept.compare_exchange_strong(none, reason);
}

hl_core::StopSignals stop_signals(hl_core::StopFlag& flag, std::function<void(StopReason)> stop,
                                  const std::string& program) {
  return hl_core::StopSignals(
      flag,
      [stop = std::move(stop)](hl_core::StopRequest request) {
        switch (request) {
          case hl_core::StopRequest::kInterrupt:
            return stop(StopReason::kInterrupt);
          case hl_core::StopRequest::kTerminate:
            return stop(StopReason::kTerminate);
          case hl_core::StopRequest::kAsked:
            return stop(StopReason::kAsked);
        }
      },
      program);
}

void log_stopped(const std::shared_ptr<spdlog::logger>& log, const std::string& program,
                 StopReason reason) {
  const char* how = nullptr;
  switch (reason) {
    case StopReason::kInterrupt:
      how = "by keyboard interrupt";
      break;
    case StopReason::kTerminate:
      how = "by termination signal";
      break;
    case StopReason::kAsked:
      how = "on request (--stop)";
      break;
    case StopReason::kNone:
    case StopReason::kParentDied:
    case StopReason::kSourceGone:
      return;
  }
  SPDLOG_LOGGER_INFO(log, "{} stopped {}", program, how);
}

}  // namespace hl_program
