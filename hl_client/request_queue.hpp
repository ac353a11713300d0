#pragma once
// The store of requests waiting for the server (queued heartbeats and inserts in a persistent
// file, bucket registrations) and the sender thread that delivers them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hl_client/errors.hpp"
#include "hl_client/persist_queue.hpp"
#include "hl_client/retry_policy.hpp"
#include "hl_client/server_api.hpp"
#include "hl_core/json.hpp"
#include "hl_core/stop_flag.hpp"

namespace hl_client {

class HourloomClient;

/// Whether a queued endpoint is an insert, "buckets/{bucket_id}/events" (its record holds one
/// event, sent as a list of one), rather than a heartbeat.
bool is_queued_insert(const std::string& endpoint);

/// A request waiting in the queue file: a relative endpoint (query string included) and the
/// event's JSON form.
struct QueuedRequest {
  std::string endpoint;
  hl_core::Json data;
  std::string data_text;  ///< `data` as stored, which is what is sent
  /// It may be on the server already (a try got no whole reply, or a run ended while it was
  /// out): looked for there before it is sent again.
  bool maybe_sent = false;
};

/// A bucket to create whenever the queue (re)connects.
struct Bucket {
  std::string id;
  std::string type;
};

/// Owned by a client; one per connection period (disconnect replaces it). Opens the client's
/// queue file "{data dir}/hl-client/queued/{name}[-testing].v1.sqlite" and sees only the
/// requests queued for the client's server.
///
/// Its thread creates the registered buckets, then posts queued requests oldest first, keeping
/// each until the server has taken it, under the policy of retry_policy.hpp:
/// - an outage (no connection, 5xx, 408, 429, a redirect, no whole reply) keeps the request at
///   the head and tries it again after a growing pause (or the server's Retry-After); nothing
///   is ever given up because an outage lasts;
/// - a request that may have reached the server (written, no whole reply) is looked for there
///   before it is sent again, so an insert is never stored twice;
/// - a request that keeps failing with 5xx while the next one gets through is one the server
///   cannot take: it is set aside, as is one the server refuses (4xx);
/// - set-aside requests stay in the file (table "dead_letter" with the reason) and are offered
///   again once per start, after the queue has drained.
/// The thread ends within moments of stop(): a request in flight is cut off and stays queued.
class RequestQueue {
 public:
  static constexpr int VERSION = 1;
  /// 5xx answers in a row to the head request after which the next request is tried to tell a
  /// request the server cannot take from a server that is failing.
  static constexpr int kProbeAfter = 5;

  explicit RequestQueue(HourloomClient& client);
  /// Stops and joins the thread if it runs.
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  /// Queues a heartbeat or an insert of one event durably. Throws std::invalid_argument when
  /// the endpoint is neither or `data` is not a JSON object; nothing is queued then.
  void add_request(const std::string& endpoint, const hl_core::Json& data);
  /// Registers a bucket to be created on every connection, in registration order. Call before
  /// start().
  void register_bucket(const std::string& bucket_id, const std::string& event_type);

  /// The pauses between tries during an outage: `first`, doubling up to `cap` (0.5 s to 60 s
  /// unless set). For a server known to come back at once, such as a test's. Call before
  /// start().
  void set_pauses(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    backoff_ = Backoff(first, cap);
  }
  /// Opens the queue file (a file that cannot be opened stops a watcher at start) and starts
  /// the thread; does nothing when it already runs. Throws QueueStoreError.
  void start();
  bool started() const { return thread_.joinable(); }
  /// Asks the thread to stop: it ends at once, cutting off a request in flight (which stays
  /// queued, to be checked on the server by the next run).
  void stop() { stop_.request(); }
  /// stop(), then waits for the thread to end. Throws std::logic_error when it was never
  /// started.
  void join();

  /// Whether the registered buckets were created and requests are being sent.
  bool connected() const { return connected_.load(); }
  /// Requests waiting in the file, not counting one in flight.
  std::int64_t size() { return store().size(); }
  /// True when nothing waits and nothing is in flight. The in-flight mark is set before a
  /// record leaves the file, so reading the size first never misses a request in between.
  bool idle() { return store().empty() && !has_current_.load(); }
  /// Requests of this client's server set aside in the file.
  std::int64_t set_aside_count() { return store().set_aside_count(); }
  const std::vector<Bucket>& registered_buckets() const { return registered_buckets_; }
  const std::filesystem::path& path() const { return path_; }

  /// The queue file of a client name in normal or testing mode.
  static std::filesystem::path queue_path(const std::string& client_name, bool testing);

 private:
  struct Attempt;

  // The queue file, opened at the first use: a client that never queues (the notification
  // service) never loads the database.
  PersistQueue& store();
  void run();
  bool try_connect();
  void dispatch();
  std::optional<QueuedRequest> next_request();
  static std::optional<QueuedRequest> readable(StoredRecord record);
  Attempt attempt(QueuedRequest& request);
  bool already_on_server(const QueuedRequest& request);
  bool recreate_bucket(const std::string& endpoint);
  bool probe_past(const Attempt& head_failure);
  void offer_set_aside_again();
  void done();
  void pause(std::chrono::milliseconds span);
  void wait_for_work(std::chrono::milliseconds limit);

  HourloomClient& client_;
  hl_core::StopFlag stop_;
  ServerApi api_;  // the client's server, with this queue's stop
  std::atomic<bool> connected_{false};
  std::vector<Bucket> registered_buckets_;
  std::chrono::milliseconds reconnect_interval_ = std::chrono::seconds(10);
  std::filesystem::path path_;
  std::once_flag open_once_;
  std::unique_ptr<PersistQueue> persist_queue_;
  std::optional<QueuedRequest> current_;
  std::atomic<bool> has_current_{false};
  Backoff backoff_;
  int server_errors_ = 0;        // 5xx answers to current_, in a row
  std::int64_t set_aside_at_start_ = -1;  // newest set-aside id when the thread started
  bool offered_again_ = false;
  bool work_ = false;  // a request was queued since the sender last looked; under stop_'s lock
  std::thread thread_;
};

}  // namespace hl_client
