#pragma once
// A loopback TCP server that answers every HTTP request with the same bytes, or never: a
// broken or stuck server, for tests of what a client makes of it.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hl_testsupport {

struct CannedPeer;

class CannedServer {
 public:
  /// Answers each request (read up to its declared body) with `reply` exactly as given and
  /// keeps the connection open; with `reply` absent it accepts connections and never answers.
  /// With `close_after`, each connection is closed once the reply is written.
  explicit CannedServer(std::optional<std::string> reply, bool close_after = false);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  /// From now on, a request whose request line holds `part` ("/api/0/query") is answered with
  /// `reply` instead; the last call for a part wins, and the first part that matches answers.
  void answer(const std::string& part, std::string reply);

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// Requests read so far.
  int requests() const { return requests_.load(); }
  /// Their request lines ("GET /api/0/info HTTP/1.1"), oldest first.
  std::vector<std::string> request_lines();

 private:
  struct Network;
  void accept();
  void read(std::shared_ptr<CannedPeer> peer);

  std::optional<std::string> reply_;
  bool close_after_;
  std::unique_ptr<Network> network_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::string>> answers_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace hl_testsupport
