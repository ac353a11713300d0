#pragma once
// The stand-in server's HTTP routes under "/api/0/".

#include <httplib.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/store.hpp"

namespace hl_testserver {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 5600;
  bool testing = false;
  std::string hostname;  ///< reported by "info"; the machine's name when empty
};

/// Test controls: a journal of recent requests and injected failures.
///   GET /_testserver/requests    the last requests, oldest first: method, target (path and
///                                raw query), headers, body
///   DELETE /_testserver/requests clears the journal
///   POST /_testserver/faults     {"status": 500, "count": 2, "path": "/heartbeat"}: the next
///                                `count` requests whose path contains `path` get `status`
///   DELETE /_testserver/faults   clears the faults
class Control {
 public:
  void record(const httplib::Request& request);
  /// The status to answer with instead of routing, or 0.
  int take_fault(const std::string& path);
  hl_core::Json journal();
  void clear_journal();
  void add_fault(int status, int count, std::string path);
  void clear_faults();

 private:
  struct Fault {
    int status;
    int count;
    std::string path;
  };
  std::mutex mutex_;
  std::deque<hl_core::Json> journal_;
  std::vector<Fault> faults_;
};

/// Installs every route on `server`, answering from `store`. Bad input gets a 4xx status with
/// {"message": ...}; no handler lets an error escape.
void install_routes(httplib::Server& server, Store& store, Control& control,
                    const ServerOptions& options);

}  // namespace hl_testserver
