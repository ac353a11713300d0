/*
 * Runs the test server as a child process and controls it over HTTP. `start` launches it, reads
 * the port from its first output line and keeps it in `port_`, from which `url` builds the address
 * for the request and fault calls. Those calls need a running server. Two helpers cover the
 * client's side: one writes its configuration, the other reads its queue file.
 */
#include "testsupport/testserver_process.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "hl_client/http.hpp"
#include "hl_client/persist_queue.hpp"
#include "hl_client/request_queue.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/json.hpp"

namespace hl_testsupport {

std::string testserver_program() { return HL_TESTSERVER_PATH; }

std::vector<hl_core::Event> queued_events(const std::string& client_name, int port) {
  // A cursor of its own: reading hands nothing out for good.
  hl_client::PersistQueue queue(hl_client::RequestQueue::queue_path(client_name, true),
                                "http://127.0.0.1:" + std::to_string(port));
  std::vector<hl_core::Event> events;
  while (auto record = queue.get()) {
    // Each record holds one event as JSON text.
    events.push_back(hl_core::Event::from_json_dict(hl_core::parse_json(record->data)));
  }
  return events;
}

void point_client_config_at(int port, const std::string& client_lines) {
  const std::filesystem::path dir = hl_core::get_config_dir("hl-client");
  // Opening truncates the file, so each call replaces the configuration written before.
  std::ofstream(dir / "hl-client.toml")
      << "[server]\nhostname = \"127.0.0.1\"\nport = \"" << port
      << "\"\n\n[server-testing]\nhostname = \"127.0.0.1\"\nport = \"" << port << "\"\n"
      << "\n[client]\n" << client_lines << "\n\n[client-testing]\n" << client_lines << "\n";
}

TestServer::TestServer(int port, std::vector<std::string> extra_args)
    : port_(port), extra_args_(std::move(extra_args)) {
  start();
}

TestServer::~TestServer() { stop(); }

std::string TestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestServer::start() {
  // The first start lets the server pick a free port itself (no race with other tests for a
  // port found free a moment before); a restart takes the same port again.
  std::vector<std::string> args = {"--testing", "--port", std::to_string(port_)};
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  // A port freed a moment ago may still be held briefly; try a few times.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // `args` holds the port as it was on entry: 0 asks for a free one, a restart passes the known
    // one. The server's stderr is not captured.
    process_ = std::make_unique<Process>(testserver_program(), args, false);
    if (auto line = process_->read_line(std::chrono::seconds(10))) {
      const auto at = line->find("listening on http://");
      if (at != std::string::npos) {
        port_ = std::stoi(line->substr(line->rfind(':') + 1));
        return;
      }
    }
    // Reached when no line came within 10 s or the first line was not the ready line; the process
    // is ended before the next try.
    process_->stop(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("hl-testserver did not start on port " + std::to_string(port_));
}

void TestServer::stop() {
  // `process_` and `port_` are kept, so `running` turns false and `start` can follow. Calling this
  // twice does no harm.
  if (process_ && process_->running()) process_->stop(SIGTERM);
}

}  // namespace hl_testsupport

namespace hl_testsupport {

nlohmann::ordered_json TestServer::requests() {
  const auto response = hl_client::perform({"GET", url() + "/_testserver/requests", {}, {}});
  // Throws if the body is not valid JSON; the response status is not looked at.
  return nlohmann::ordered_json::parse(response.body);
}

void TestServer::clear_requests() {
  hl_client::perform({"DELETE", url() + "/_testserver/requests", {}, {}});
}

void TestServer::inject_status(int status, int count, const std::string& path) {
  // Each pair becomes a member, such as {"status": 503, "count": 2, "path": "/api"}.
  inject({{"status", status}, {"count", count}, {"path", path}});
}

void TestServer::inject(const nlohmann::ordered_json& fault) {
  hl_client::perform({"POST", url() + "/_testserver/faults", {}, hl_core::to_json_text(fault)});
}

void TestServer::clear_faults() {
  hl_client::perform({"DELETE", url() + "/_testserver/faults", {}, {}});
}

}  // namespace hl_testsupport
