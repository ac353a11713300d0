#pragma once
// The stand-in server as a real process on a loopback port, for tests.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "hl_core/event.hpp"
#include "testsupport/process.hpp"

namespace hl_testsupport {

/// Starts hl-testserver in testing mode on a loopback port it picks itself (or `port`) and
/// waits for its ready line. Stopped by the destructor.
class TestServer {
 public:
  explicit TestServer(int port = 0, std::vector<std::string> extra_args = {});
  ~TestServer();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string url() const;
  /// Stops the process (SIGTERM); the port stays reserved for a restart.
  void stop();
  /// Starts it again on the same port.
  void start();
  bool running() const { return process_ && process_->running(); }

  /// The requests the server received since the last clear, oldest first: objects with
  /// "method", "target", "headers" and "body".
  nlohmann::ordered_json requests();
  void clear_requests();
  /// The next `count` requests whose path contains `path` are answered with `status`.
  void inject_status(int status, int count, const std::string& path = "");
  /// Arms a fault as the server's POST /_testserver/faults takes it.
  void inject(const nlohmann::ordered_json& fault);
  void clear_faults();

 private:
  int port_;
  std::vector<std::string> extra_args_;
  std::unique_ptr<Process> process_;
};

/// Writes the client configuration of the temporary home so that both its sections, normal and
/// testing, name 127.0.0.1:`port`: programs and the category-rules read then use that server.
/// `client_lines` go into both client sections (such as "request_timeout = 0.5").
void point_client_config_at(int port, const std::string& client_lines = "");

/// The events waiting in the testing queue file of `client_name` for the server on
/// 127.0.0.1:`port`, oldest first. Reads without taking anything out.
std::vector<hl_core::Event> queued_events(const std::string& client_name, int port);

/// Path of the hl-testserver program in the build tree.
std::string testserver_program();

}  // namespace hl_testsupport
