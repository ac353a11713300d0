#pragma once
// The client of the data server: one method per server operation, plus queued heartbeats.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hl_client/errors.hpp"
#include "hl_client/http.hpp"
#include "hl_client/request_queue.hpp"
#include "hl_client/server_api.hpp"
#include "hl_client/single_instance.hpp"
#include "hl_client/stretch_rule.hpp"
#include "hl_core/event.hpp"
#include "hl_core/json.hpp"
#include "hl_core/timestamp.hpp"

namespace hl_client {

/// The built-in client configuration, merged under the user's "hl-client.toml".
extern const char* const kDefaultClientConfig;

/// A heartbeat's pulse time, in seconds. Written into the endpoint in its shortest form: a whole
/// number given as an integer without a point ("185"), a real number with at least one
/// decimal ("5.1", "0.0").
class Pulsetime {
 public:
  Pulsetime(int seconds) : value_(std::int64_t{seconds}) {}     // NOLINT
  Pulsetime(std::int64_t seconds) : value_(seconds) {}          // NOLINT
  Pulsetime(double seconds) : value_(seconds) {}                // NOLINT
  double seconds() const;
  std::string text() const;
  /// The same value written the same way ("185" and "185.0" differ).
  bool operator==(const Pulsetime&) const = default;

 private:
  std::variant<std::int64_t, double> value_;
};

/// A query period, sent as "{start}/{end}" with each end's own offset.
struct TimePeriod {
  hl_core::DateTime start;
  hl_core::DateTime end;
};

/// Talks to the server at "{protocol}://{host}:{port}/api/0/". Construction loads the client
/// configuration, takes the single-instance lock "{name}-at-{host}-on-{port}" (a second
/// instance ends the process with status 255) and opens the request queue.
///
/// Requests raise ConnectError when the server is unreachable, RequestError for other
/// transport failures, and HttpStatusError for statuses 400-599 after logging two warnings.
/// Calls from several threads at once are safe; queued heartbeats come from one thread.
class HourloomClient {
 public:
  explicit HourloomClient(std::string client_name = "unknown", bool testing = false,
                          std::optional<std::string> host = std::nullopt,
                          std::optional<std::string> port = std::nullopt,
                          std::string protocol = "http");
  /// A client that only reads, for a command of which many may run at once: no lock, no
  /// request queue and no file of its own; what needs the queue throws std::logic_error.
  struct ReadOnly {};
  HourloomClient(ReadOnly, std::string client_name, bool testing = false);
  /// Commits pending heartbeats to the queue file (flush), then stops the sender thread.
  ~HourloomClient();
  HourloomClient(const HourloomClient&) = delete;
  HourloomClient& operator=(const HourloomClient&) = delete;

  const std::string& client_name() const { return client_name_; }
  bool testing() const { return testing_; }
  const std::string& client_hostname() const { return client_hostname_; }
  const std::string& server_address() const { return api_->server_address(); }
  /// How long one request may take ("request_timeout" in the client section, 30 s unless set).
  std::chrono::milliseconds request_limit() const { return request_limit_; }
  /// Every synchronous request of this client made after this call ends early, with
  /// RequestAborted, once `stop` is requested. Call before the client is shared by threads.
  void set_stop_token(hl_core::StopToken stop);
  /// The level of the lines its synchronous requests log for an error status (ServerApi's:
  /// WARNING unless set). Call before the client is shared by threads.
  void set_status_log_level(spdlog::level::level_enum level);
  const SingleInstance& instance() const;
  double commit_interval() const { return commit_interval_; }
  RequestQueue& request_queue();
  /// Pending heartbeat per bucket: what has merged since the last commit or hand-over (a state's
  /// first heartbeat stays pending after its commit, to grow).
  const std::map<std::string, hl_core::Event>& last_heartbeat() const { return last_heartbeat_; }

  hl_core::Json get_info();
  /// Absent when the server answers 404.
  std::optional<hl_core::Event> get_event(const std::string& bucket_id,
                                          const hl_core::Json& event_id);
  /// "limit" is always sent ("-1" for no limit) unless `limit` is absent.
  std::vector<hl_core::Event> get_events(const std::string& bucket_id,
                                         std::optional<std::int64_t> limit = -1,
                                         std::optional<hl_core::DateTime> start = std::nullopt,
                                         std::optional<hl_core::DateTime> end = std::nullopt);
  void insert_event(const std::string& bucket_id, const hl_core::Event& event);
  void insert_events(const std::string& bucket_id, const std::vector<hl_core::Event>& events);
  void delete_event(const std::string& bucket_id, const hl_core::Json& event_id);
  std::int64_t get_eventcount(const std::string& bucket_id,
                              std::optional<hl_core::DateTime> start = std::nullopt,
                              std::optional<hl_core::DateTime> end = std::nullopt);
  /// Not queued: posts at once. Queued: pre-merges per bucket and commits merged heartbeats to
  /// the queue file; never touches the network, and never waits for a lock of the file (see
  /// outbox.hpp). A heartbeat that starts a state (the bucket's first, or new data) is
  /// committed at once, with the pending one it closes, in one commit. A `commit_interval` of 0
  /// or absent uses the client's. An unchanged stretch is not committed at every interval:
  /// stretch_rule.hpp says when it is sent, noted or committed, and what a kill -9 can lose of
  /// it.
  void heartbeat(const std::string& bucket_id, const hl_core::Event& event, Pulsetime pulsetime,
                 bool queued = false, std::optional<double> commit_interval = std::nullopt);
  /// Queues an insert of `event`, which never merges with a neighbour as a heartbeat with equal
  /// data would (windows of equal counts are each counted); the bucket's pending heartbeat is
  /// committed before it in the same commit, so the order stays.
  void queue_event(const std::string& bucket_id, const hl_core::Event& event);
  hl_core::Json get_buckets();
  /// Queued: registered on the request queue, created on every connection.
  void create_bucket(const std::string& bucket_id, const std::string& event_type,
                     bool queued = false);
  void delete_bucket(const std::string& bucket_id, bool force = false);
  void setup_bucket(const std::string& bucket_id, const std::string& event_type);
  hl_core::Json export_all();
  hl_core::Json export_bucket(const std::string& bucket_id);
  void import_bucket(const hl_core::Json& bucket);
  /// Throws std::invalid_argument before sending anything when `cache` is set without a name,
  /// or when a period's start or end has no zone.
  hl_core::Json query(const std::string& query, const std::vector<TimePeriod>& timeperiods,
                      std::optional<std::string> name = std::nullopt, bool cache = false);
  hl_core::Json get_setting(const std::optional<std::string>& key = std::nullopt);
  void set_setting(const std::string& key, const hl_core::Json& value);

  /// Starts the request queue's sender thread unless it runs.
  void connect();
  /// Stops the sender thread (a request in flight is cut off and stays queued), waits for it,
  /// and replaces the queue with a fresh one on the same file (registrations are gone). Throws
  /// std::logic_error without a connect before.
  void disconnect();
  /// The end of a watcher's run: flush(), then up to `limit` for a connected sender to deliver
  /// what waits, then disconnect(), so that it returns within about `limit` whatever the
  /// server does.
  void finish(std::chrono::milliseconds limit);
  /// Commits every pending heartbeat to the queue file (in one commit), each under its bucket's
  /// last endpoint, so that nothing pending is lost when the program ends; one that is exactly
  /// what was committed last is in the file already.
  void flush();

  /// Request primitives (ServerApi): `endpoint` is relative to "/api/0/" and may carry a
  /// query string.
  HttpResponse _get(const std::string& endpoint, const Params& params = {}) {
    return api_->_get(endpoint, params);
  }
  HttpResponse _post(const std::string& endpoint, const hl_core::Json& data,
                     const Params& params = {}) {
    return api_->_post(endpoint, data, params);
  }
  HttpResponse _post_text(const std::string& endpoint, const std::string& json_text) {
    return api_->_post_text(endpoint, json_text);
  }
  HttpResponse _delete(const std::string& endpoint,
                       const hl_core::Json& data = hl_core::Json::object()) {
    return api_->_delete(endpoint, data);
  }

  /// "buckets/{bucket_id}/heartbeat?pulsetime={pulsetime}".
  static std::string heartbeat_endpoint(const std::string& bucket_id, const Pulsetime& pulsetime);

 private:
  // A heartbeat or insert to commit, under its endpoint.
  struct Commit {
    std::string bucket_id;
    std::string endpoint;
    const hl_core::Event* event;
  };
  // Puts requests in the queue file in one commit (or, when the file cannot take them, holds
  // them in the queue's memory, so the program runs on); says so at DEBUG.
  void commit(const std::vector<Commit>& commits);
  // What the request queue needs of this client, taken afresh for each queue.
  QueueIdentity queue_identity() const {
    return {client_name_, client_hostname_, server_address(), request_limit_, testing_};
  }

  std::string client_name_;
  bool testing_;
  std::string client_hostname_;
  std::chrono::milliseconds request_limit_ = kRequestLimit;
  std::unique_ptr<ServerApi> api_;
  std::unique_ptr<SingleInstance> instance_;
  double commit_interval_ = 10;
  std::unique_ptr<RequestQueue> request_queue_;
  std::map<std::string, hl_core::Event> last_heartbeat_;
  // Per bucket, the last endpoint and the pulse time it was made for: made again only when the
  // pulse time changes, since encoding it costs more than the merge itself. For flush.
  struct Endpoint {
    Pulsetime pulsetime = 0;
    std::string text;
  };
  std::map<std::string, Endpoint> last_endpoint_;
  StretchRule stretch_;
};

/// Scoped use of a client: connects on construction and disconnects when the scope ends,
/// normally or by an exception.
class ScopedConnection {
 public:
  explicit ScopedConnection(HourloomClient& client) : client_(client) { client_.connect(); }
  ~ScopedConnection() { client_.disconnect(); }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;
  HourloomClient& client() { return client_; }

 private:
  HourloomClient& client_;
};

/// The events of a reply that holds a JSON array of event objects. Throws RequestError when
/// it is not an array.
std::vector<hl_core::Event> events_from_reply(const HttpResponse& reply);

/// The machine's host name as the operating system reports it.
std::string machine_hostname();

/// "{protocol}://{host}:{port}" of the server a client would use: `host` and `port` when given
/// (a port of "" or "0" counts as not given), else those of the configuration's "server"
/// section, or "server-testing" when `testing`.
std::string configured_server_address(bool testing, const std::optional<std::string>& host = {},
                                      const std::optional<std::string>& port = {},
                                      const std::string& protocol = "http");

}  // namespace hl_client
