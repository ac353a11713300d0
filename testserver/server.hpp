#pragma once
// The stand-in server's HTTP routes under "/api/0/".

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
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
///                                `count` requests whose path contains `path` get `status`;
///                                with "drop": true the connection is cut off mid-reply
///                                instead; "delay_ms" holds a request that long first (alone,
///                                without status or drop, the request is then served);
///                                "pass_one_in": N lets every Nth matching request through (a
///                                server shedding load); "body" is sent as an HTML page with a
///                                status fault; "add_member": NAME, with "store", adds that
///                                member to every event of the reply
///   DELETE /_testserver/faults   clears the faults
class Control {
 public:
  void record(const httplib::Request& request);
  struct Fault {
    int status = 0;
    int count = 1;
    std::string path;
    std::string method;  ///< only requests of this method; any when empty
    bool drop = false;
    int delay_ms = 0;
    /// The request is handled (stored) first, and the delay and drop are played on its
    /// reply: a reply lost or late on the way back.
    bool after_handling = false;
    std::string retry_after;  ///< a Retry-After header for a status fault
    std::string location;     ///< a Location header for a status fault (a redirect)
    std::string body;         ///< an HTML page sent with a status fault
    std::string add_member;   ///< added to every event of a handled reply (with after_handling)
    int pass_one_in = 0;      ///< every Nth matching request passes through untouched
    int seen = 0;             ///< matching requests so far
    /// When set, the fault plays on every matching request until then, whatever its count.
    std::optional<std::chrono::steady_clock::time_point> until;
  };
  /// The fault to play on a request of `method` to `path`, if one is armed; uses one of its
  /// count.
  std::optional<Fault> take_fault(const std::string& method, const std::string& path);
  hl_core::Json journal();
  void clear_journal();
  void add_fault(Fault fault);
  void clear_faults();

 private:
  std::mutex mutex_;
  std::deque<hl_core::Json> journal_;
  std::vector<Fault> faults_;
};

/// Installs every route on `server`, answering from `store`. Bad input gets a 4xx status with
/// {"message": ...}; no handler lets an error escape.
void install_routes(httplib::Server& server, Store& store, Control& control,
                    const ServerOptions& options);

}  // namespace hl_testserver
