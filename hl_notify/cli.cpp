#include "hl_notify/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "hl_core/log.hpp"
#include "hl_core/main_guard.hpp"
#include "hl_core/stop_signals.hpp"
#include "hl_notify/checkins.hpp"
#include "hl_notify/settings.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.main");
  return log;
}

// Until the server answers, so that a service manager does not restart the program (with a
// new log file each time) every few seconds while the server is down. False when stopped.
bool wait_for_server(hl_client::HourloomClient& client, Clock& clock) {
  std::chrono::seconds pause(1);
  bool warned = false;
  while (true) {
    try {
      client.get_info();
      break;
    } catch (const hl_client::HttpStatusError&) {
      break;  // it answers; the calls that follow say what is wrong
    } catch (const hl_client::RequestError& error) {
      if (clock.stopped()) return false;
      if (!warned) {
        SPDLOG_LOGGER_WARN(logger(), "Server not reachable, waiting for it: {}", error.what());
        warned = true;
      }
    }
    if (!clock.sleep_for(pause)) return false;
    pause = std::min(pause * 2, std::chrono::seconds(60));
  }
  if (warned) SPDLOG_LOGGER_INFO(logger(), "Server reachable, starting");
  return true;
}

int start(bool testing) {
  RealClock clock;
  // Stopping the clock ends every loop of the service at once, and the stop flag cuts off the
  // requests the loops are waiting on.
  hl_core::StopSignals stop_signals([&clock](hl_core::StopRequest request) {
    SPDLOG_LOGGER_INFO(logger(), "Stopping on {}",
                       request == hl_core::StopRequest::kInterrupt ? "SIGINT" : "SIGTERM");
    clock.stop();
  });
  const std::atomic<bool>* stopping = &stop_signals.requested();
  hl_client::set_thread_abort_flag(stopping);
  hl_client::HourloomClient client("hl-notify", testing);
  Service service(client, clock);
  const std::vector<CategoryAlert> alerts = load_alerts();
  try {
    if (!wait_for_server(client, clock)) {
      SPDLOG_LOGGER_INFO(logger(), "Stopped");
      return 0;
    }
    send_checkin(service);
    send_checkin_yesterday(service);
  } catch (const hl_client::RequestAborted&) {
    SPDLOG_LOGGER_INFO(logger(), "Stopped");  // a stop cut off a start-up request
    return 0;
  }
  std::atomic<int> ended{0};
  const auto in_service_thread = [&](const char* name, void (*body)(Service&)) {
    return std::jthread([&, name, body] {
      hl_client::set_thread_abort_flag(stopping);
      try {
        body(service);
      } catch (const std::exception& error) {
        SPDLOG_LOGGER_ERROR(logger(), "The {} thread ended: {}", name, error.what());
      }
      ++ended;
    });
  };
  std::jthread hourly = in_service_thread("hourly checkin", checkin_thread);
  std::jthread new_day = in_service_thread("new day", new_day_thread);
  threshold_alerts(service, alerts);
  // Only a stop ends the alert loop, and the threads' requests are cut off by then, so they
  // end within a moment; unless one waits on a hung notification service (up to 25 s): then
  // the program ends without it, as it holds nothing to put away.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ended < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SPDLOG_LOGGER_INFO(logger(), "Stopped");
  if (ended < 2) {
    hl_core::get_logger("root")->flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

int checkin(bool testing) {
  RealClock clock;
  hl_client::HourloomClient client("hl-notify-checkin", testing);
  Service service(client, clock);
  const std::string text = send_checkin(service);
  if (!text.empty()) std::cout << text << std::endl;
  return 0;
}

}  // namespace

int run_cli(int argc, char** argv) {
  CLI::App app{"", "hl-notify"};
  bool verbose = false;
  bool testing = false;
  app.add_flag("-v,--verbose", verbose, "Verbose logging.");
  app.add_flag("--testing", testing, "Enables testing mode.");
  CLI::App* start_command = app.add_subcommand("start", "Start the notification service.");
  bool start_testing = false;
  start_command->add_flag("--testing", start_testing, "Enables testing mode.");
  CLI::App* checkin_command = app.add_subcommand("checkin", "Send a summary notification.");
  bool checkin_testing = false;
  checkin_command->add_flag("--testing", checkin_testing, "Enables testing mode.");
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  hl_core::setup_logging("hl-notify", testing, verbose, true, true);
  SPDLOG_LOGGER_INFO(logger(), "Starting...");
  init_macos();
  return hl_core::guarded_main([&] {
    if (start_command->parsed()) return start(start_testing);
    if (checkin_command->parsed()) return checkin(checkin_testing);
    return start(testing);
  });
}

}  // namespace hl_notify
