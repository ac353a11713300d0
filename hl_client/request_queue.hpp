#pragma once
// The store of requests waiting for the server (queued heartbeats and inserts in a persistent
// file, bucket registrations) and the sender thread that delivers them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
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
#include "hl_client/stretch_note.hpp"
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
/// Its thread creates the registered buckets, then posts queued requests strictly in the order
/// they were queued, keeping each until the server has taken it, under the policy of
/// retry_policy.hpp:
/// - an outage (no connection, 5xx however spread, 408, 429, a redirect, no whole reply) keeps
///   the request at the head and tries it again after a growing pause, which the server's
///   Retry-After may lengthen; nothing behind it goes first, and nothing is given up because an
///   outage lasts. A head that has had only 5xx for an hour while the server answers other
///   calls is named in one ERROR line, and still waits;
/// - a request that may have reached the server (written, no whole reply) is looked for there
///   before it is sent again, so an insert is never stored twice;
/// - a request the server refuses (4xx) is set aside: it stays in the file (table
///   "dead_letter" with the reason) and is offered again once per start, after the queue has
///   drained.
/// When the file cannot be written (a full disk), requests are held in memory, in order behind
/// those in the file, and sent from there while the server takes them; they go to the file as
/// soon as it takes writes again. Only what is neither written nor delivered by the end is
/// lost, and counted in an ERROR line.
/// The thread ends within moments of stop(): a request in flight is cut off and stays queued.
class RequestQueue {
 public:
  static constexpr int VERSION = 1;
  /// Requests held in memory while the file cannot take them, at most; the oldest go first.
  static constexpr std::size_t kMaxHeld = 20000;

  explicit RequestQueue(HourloomClient& client);
  /// Stops and joins the thread if it runs; held requests are written to the file if it takes
  /// them now, else counted as lost.
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  /// Queues a heartbeat or an insert of one event, durably when the file takes it (and held in
  /// memory when it does not). Throws std::invalid_argument when the endpoint is neither or
  /// `data` is not a JSON object; nothing is queued then.
  void add_request(const std::string& endpoint, const hl_core::Json& data);
  /// Hands a request to the sender in memory, without writing it to the file, when nothing
  /// waits or is in flight and the sender is connected; false (nothing done) otherwise. Should
  /// it not get through at once, it is written to the file as the others are.
  bool hand_over(const std::string& endpoint, const hl_core::Json& data);
  /// Keeps the newest growth of an unchanged stretch (a heartbeat `hand_over` could not take)
  /// in a small note beside the queue file instead of the file itself: a commit there costs
  /// tens of kilobytes, a note a sector. The next queue opened on the file after a crash puts
  /// the note's heartbeats in line (to be looked for on the server first), unless a newer
  /// request of the same bucket was queued after it. Queuing a request of the bucket ends its
  /// entry; the note is emptied once none is left. False when the note cannot be written: the
  /// caller commits then.
  bool note_stretch(const std::string& endpoint, const hl_core::Json& data);
  /// Registers a bucket to be created on every connection, in registration order. Call before
  /// start().
  void register_bucket(const std::string& bucket_id, const std::string& event_type);

  /// The pauses between tries during an outage: `first`, doubling up to `cap` (0.5 s to 60 s
  /// unless set). For a server known to come back at once, such as a test's. Call before
  /// start().
  void set_pauses(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    backoff_ = Backoff(first, cap);
  }
  /// How long a head request may get only 5xx before it is named in an ERROR line (an hour
  /// unless set). Call before start().
  void set_stuck_after(std::chrono::milliseconds span) { stuck_after_ = span; }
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
  /// Waits until nothing waits and nothing is in flight, or the thread is not connected, or
  /// `deadline`; returns idle().
  bool wait_idle(std::chrono::steady_clock::time_point deadline);

  /// Whether the registered buckets were created and requests are being sent.
  bool connected() const { return connected_.load(); }
  /// Requests waiting in the file, not counting one in flight.
  std::int64_t size() { return store().size(); }
  /// Requests not yet delivered: in the file, in flight and held in memory.
  std::int64_t waiting();
  /// True when nothing waits and nothing is in flight. The in-flight mark is set before a
  /// record leaves the file, so reading the size first never misses a request in between.
  bool idle();
  /// Requests of this client's server set aside in the file.
  std::int64_t set_aside_count() { return store().set_aside_count(); }
  const std::vector<Bucket>& registered_buckets() const { return registered_buckets_; }
  const std::filesystem::path& path() const { return path_; }
  /// The stretch note of this queue's server beside the file.
  const std::filesystem::path& note_path() const { return note_.path(); }

  /// Hands the requests held in memory over (to the queue that replaces this one).
  std::deque<QueuedRequest> take_held();
  /// Takes over requests held by a queue before; they go before anything queued later.
  void hold(std::deque<QueuedRequest> held);

  /// The queue file of a client name in normal or testing mode.
  static std::filesystem::path queue_path(const std::string& client_name, bool testing);

 private:
  struct Attempt;

  // The queue file, opened at the first use: a client that never queues (the notification
  // service) never loads the database.
  PersistQueue& store();
  void run();
  bool try_connect(std::string& retry_after);
  void dispatch();
  std::optional<QueuedRequest> next_request();
  static std::optional<QueuedRequest> readable(StoredRecord record);
  Attempt attempt(QueuedRequest& request);
  std::optional<Attempt> look_up(QueuedRequest& request);
  Attempt bucket_gone(const std::string& endpoint, Attempt refused);
  void log_outage(const Attempt& tried);
  void note_server_error(const Attempt& tried);
  void set_aside(const std::string& reason);
  void offer_set_aside_again();
  void done();
  void forget_head();
  void give_back();
  void write_held();
  void note_file_failure(const QueueStoreError& error);
  void note_file_works();
  void idle_changed();
  void recover_note();
  void end_note_entry(const std::string& endpoint);
  void pause(std::chrono::milliseconds span);
  void wait_for_work(std::chrono::milliseconds limit);

  HourloomClient& client_;
  hl_core::StopFlag stop_;
  ServerApi api_;  // the client's server, with this queue's stop
  std::atomic<bool> connected_{false};
  std::vector<Bucket> registered_buckets_;
  std::filesystem::path path_;
  std::once_flag open_once_;
  std::unique_ptr<PersistQueue> persist_queue_;
  // The note of stretches and its entries by bucket; used by the client's thread.
  std::mutex note_mutex_;
  StretchNote note_;
  std::map<std::string, StretchNote::Entry> noted_;
  bool note_failure_said_ = false;

  // The head request, which belongs to the thread.
  std::optional<QueuedRequest> current_;
  std::atomic<bool> has_current_{false};
  bool current_from_memory_ = false;
  Backoff backoff_;
  int lookup_failures_ = 0;  // look-ups of current_ refused or unreadable, in a row
  std::optional<std::chrono::steady_clock::time_point> failing_since_;  // 5xx only, since
  bool stuck_reported_ = false;
  // When the thread last said at WARNING that it cannot connect, in this outage.
  std::optional<std::chrono::steady_clock::time_point> outage_said_;
  std::chrono::milliseconds stuck_after_ = std::chrono::hours(1);

  // Requests the file could not take, oldest first, and whether one of them is current_.
  std::mutex held_mutex_;
  std::deque<QueuedRequest> held_;
  bool held_out_ = false;
  std::size_t held_dropped_ = 0;
  std::atomic<bool> file_failing_{false};

  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;

  std::int64_t set_aside_at_start_ = -1;  // newest set-aside id when the thread started
  bool offered_again_ = false;
  bool work_ = false;  // a request was queued since the sender last looked; under stop_'s lock
  std::thread thread_;
};

}  // namespace hl_client
