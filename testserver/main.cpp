// hl-testserver: an in-memory stand-in for the data server, for tests and demos.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "hl_core/files.hpp"
#include "hl_core/json.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/stop_signals.hpp"
#include "testserver/demo_day.hpp"
#include "testserver/heaps.hpp"
#include "testserver/server.hpp"

namespace {

// The HTTP library listens with a backlog of 5: clients connecting at once beyond that wait
// a second for their connection to be retried. Listening again widens the queue (listen() and
// SOMAXCONN come with the library's socket headers on each system).
class ListeningServer : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"In-memory stand-in for the Hourloom data server (for tests and demos)",
               "hl-testserver"};
  hl_testserver::ServerOptions options;
  std::optional<int> port;
  bool verbose = false;
  bool demo_day = false;
  std::string store_file;
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "Port to listen on (default 5600, 5666 with --testing; 0 picks a free one)");
  app.add_flag("--testing", options.testing, "Testing mode");
  app.add_option("--hostname", options.hostname, "Host name reported by GET /api/0/info");
  app.add_flag("-v,--verbose", verbose, "Log every request");
  app.add_option("--store", store_file,
                 "Keep the buckets in this file across restarts: read at start, written at stop");
  app.add_flag("--demo-day", demo_day,
               "Start with an invented day of window and AFK events of this host, up to now");
  CLI11_PARSE(app, argc, argv);
  hl_testserver::share_heaps_among_workers();
  options.port = port.value_or(options.testing ? 5666 : 5600);

  auto logger = hl_core::get_logger("hl_testserver.main");
  auto sinks = hl_core::root_sinks()->sinks();
  for (auto& sink : sinks) sink->set_level(spdlog::level::trace);
  hl_core::set_root_level(verbose ? spdlog::level::debug : spdlog::level::info);

  // Set up before any thread starts, so that every thread leaves the signals to it.
  std::atomic<ListeningServer*> serving{nullptr};
  hl_core::StopFlag stopping;
  hl_core::StopSignals stop_signals(stopping, [&](hl_core::StopRequest) {
    ListeningServer* server = serving.load();
    if (server != nullptr) server->stop();
    // Without a store nothing is kept, so there is nothing to wind down: waiting for idle
    // keep-alive connections to time out would only make every stop take seconds. Before
    // serving, nothing has changed either.
    if (store_file.empty() || server == nullptr) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });

  hl_testserver::Store store;
  if (!store_file.empty() && std::filesystem::exists(store_file)) {
    try {
      store.import_buckets(hl_core::parse_json(hl_core::read_file(store_file)));
    } catch (const std::exception& error) {
      SPDLOG_LOGGER_ERROR(logger, "cannot read the store {}: {}", store_file, error.what());
      return 1;
    }
  }
  if (demo_day) {
    hl_testserver::seed_demo_day(
        store, options.hostname.empty() ? hl_core::platform::host_name() : options.hostname,
        hl_core::now());
  }
  hl_testserver::Control control;
  ListeningServer server;
  hl_testserver::install_routes(server, store, control, options);
  const int bound = options.port == 0 ? server.bind_to_any_port(options.host)
                                      : (server.bind_to_port(options.host, options.port)
                                             ? options.port
                                             : -1);
  if (bound < 0) {
    SPDLOG_LOGGER_ERROR(logger, "cannot listen on {}:{}", options.host, options.port);
    return 1;
  }
  server.widen_backlog();

  serving = &server;

  std::printf("hl-testserver listening on http://%s:%d\n", options.host.c_str(), bound);
  std::fflush(stdout);
  server.listen_after_bind();
  // The workers have ended here, so every request answered is in what is written.
  if (store_file.empty()) return 0;
  try {
    hl_core::write_file(store_file, store.export_buckets(std::nullopt).dump());
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(logger, "cannot write the store {}: {}", store_file, error.what());
    return 1;
  }
  return 0;
}
