#include "hl_notify/cli.hpp"

#include <CLI/CLI.hpp>

#include <condition_variable>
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

// A background thread of the service, whose end the main thread can wait for with a limit.
class ServiceThread {
 public:
  template <class Body>
  ServiceThread(const char* name, Body body) {
    thread_ = std::thread([this, name, body] {
      try {
        body();
      } catch (const std::exception& error) {
        SPDLOG_LOGGER_ERROR(logger(), "The {} thread ended: {}", name, error.what());
      }
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    });
  }
  /// Joins when the thread ends within `limit`; false (and detached) otherwise.
  bool join(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, limit, [this] { return done_; });
    lock.unlock();
    if (ended) {
      thread_.join();
    } else {
      thread_.detach();
    }
    return ended;
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

int start(bool testing) {
  RealClock clock;
  // Stopping the clock ends every loop of the service at once.
  hl_core::StopSignals stop_signals([&clock](hl_core::StopRequest request) {
    SPDLOG_LOGGER_INFO(logger(), "Stopping on {}",
                       request == hl_core::StopRequest::kInterrupt ? "SIGINT" : "SIGTERM");
    clock.stop();
  });
  hl_client::HourloomClient client("hl-notify", testing);
  Service service(client, clock);
  const std::vector<CategoryAlert> alerts = load_alerts();
  send_checkin(service);
  send_checkin_yesterday(service);
  auto hourly = std::make_unique<ServiceThread>("hourly checkin", [&] { checkin_thread(service); });
  auto new_day = std::make_unique<ServiceThread>("new day", [&] { new_day_thread(service); });
  threshold_alerts(service, alerts);
  // Only a stop ends the alert loop. A thread still waiting on the server or the notification
  // service is not waited for: the program ends without it.
  const bool ended = hourly->join(std::chrono::seconds(2)) && new_day->join(std::chrono::seconds(2));
  SPDLOG_LOGGER_INFO(logger(), "Stopped");
  if (!ended) {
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
