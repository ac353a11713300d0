#pragma once
// The store of requests waiting for the server (queued heartbeats in a persistent file, bucket
// registrations) and the sender thread that delivers them.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hl_client/errors.hpp"
#include "hl_client/persist_queue.hpp"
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
  bool maybe_sent = false;  ///< a run ended by a crash may have sent it already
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
/// each until the server has taken it: a request is only removed from the file once answered
/// (or refused for good). A request that a crashed run may have sent already is first looked
/// for on the server, and skipped when the server's events cover it: sent again behind newer
/// ones it would not merge but stand there twice. A request that fails kMaxTransportFailures
/// times in a row without being refused for good (a transport error other than a refused
/// connection, a 5xx, 408 or 429, a 404 for a registered bucket, which is created again) is
/// moved to the file's dead-letter table and logged at ERROR, so it cannot block the requests
/// behind it for ever. A 400 or another 4xx drops the request with an ERROR. The thread is
/// stopped through a StopFlag.
class RequestQueue {
 public:
  static constexpr int VERSION = 1;
  static constexpr int kMaxTransportFailures = 10;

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

  /// Starts the thread running run(); does nothing when it already runs.
  void start();
  bool started() const { return thread_.joinable(); }
  /// Sets the stop flag; the thread ends at its next check (a post in flight finishes first).
  void stop();
  bool should_stop();
  /// Waits on the stop flag for at most `seconds`; returns whether it is set.
  bool wait(double seconds);
  /// Waits for the thread to end. A post still in flight after `grace` is cut off and its
  /// request kept for the next run, so a hung server cannot keep the program from ending.
  /// Throws std::logic_error when the thread was never started.
  void join(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

  /// The thread's body: connect, dispatch while connected, until stopped.
  void run();
  bool _try_connect();
  void _create_buckets();
  void _dispatch_request();
  std::optional<QueuedRequest> _get_next();
  /// Whether the server's events already cover the request's heartbeat (equal data, a span
  /// holding its span). Throws RequestError as the requests do.
  bool _already_on_server(const QueuedRequest& request);
  /// Counts a failed attempt at the current request; at kMaxTransportFailures in a row the
  /// request goes to the dead letters and false is returned.
  bool count_failure(const RequestError& error);
  /// Creates the bucket of a heartbeat endpoint again when it is registered; false when not.
  bool recreate_bucket(const std::string& endpoint);
  /// Half a second after a failed post, cut short by the stop flag.
  void pause_after_failure();
  /// Until a request is queued or the stop flag is set, at most `seconds`.
  void wait_for_work(double seconds);
  void _task_done();

  /// Requests waiting in the file, not counting one in flight.
  std::int64_t size() { return store().size(); }
  /// True when nothing waits and nothing is in flight. The in-flight mark is set before a
  /// record leaves the file, so reading the size first never misses a request in between.
  bool idle() { return store().empty() && !has_current_.load(); }
  const std::vector<Bucket>& registered_buckets() const { return _registered_buckets; }
  const std::filesystem::path& path() const { return path_; }
  std::int64_t dead_letter_count() { return store().dead_letter_count(); }
  /// The queue file, opened at the first use: a client that never queues (the notification
  /// service) never loads the database. start() opens it in the caller's thread, so that a
  /// file that cannot be opened stops a watcher at start. Throws QueueStoreError.
  PersistQueue& store();

  /// The queue file of a client name in normal or testing mode.
  static std::filesystem::path queue_path(const std::string& client_name, bool testing);

  HourloomClient& client;
  std::atomic<bool> connected{false};

 private:
  std::vector<Bucket> _registered_buckets;
  double _attempt_reconnect_interval = 10.0;
  std::filesystem::path path_;
  std::once_flag open_once_;
  std::unique_ptr<PersistQueue> _persistqueue;
  std::optional<QueuedRequest> _current;
  int transport_failures_ = 0;  // of _current, in a row
  std::atomic<bool> has_current_{false};

  hl_core::StopFlag stop_;
  bool work_ = false;  // a request was queued since the sender last looked; under stop_'s lock
  std::atomic<bool> abort_{false};  // cuts off a post in flight
  std::mutex finished_mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace hl_client
