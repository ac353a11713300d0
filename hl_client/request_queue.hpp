#pragma once
// The request queue a client owns: an outbox (the queue file, the memory behind it and the
// stretch note) and the sender thread that delivers what it holds.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/outbox.hpp"
#include "hl_client/sender.hpp"
#include "hl_core/json.hpp"

namespace hl_client {

/// One per connection period (the client's disconnect replaces it). Opens the queue file
/// "{data dir}/hl-client/queued/{name}[-testing].v1.sqlite" of its identity and sees only the
/// requests queued for the identity's server. What is durable when is the outbox's contract
/// (outbox.hpp); how and in what order requests are delivered, the sender's (sender.hpp).
///
/// Threads: requests are queued from one thread (the client's); the sender has its own; the
/// counts may be read from any.
class RequestQueue {
 public:
  static constexpr int VERSION = 1;
  /// Requests held in memory while the file cannot take them, at most; the oldest go first.
  static constexpr std::size_t kMaxHeld = Outbox::kMaxHeld;

  explicit RequestQueue(QueueIdentity identity);
  /// Stops and joins the thread if it runs; held requests are written to the file if it takes
  /// them now, else counted as lost.
  ~RequestQueue() = default;
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  /// Queues a heartbeat or an insert of one event, durably when the file takes it (and held in
  /// memory when it does not). Throws std::invalid_argument when the endpoint is neither or
  /// `data` is not a JSON object; nothing is queued then.
  void add_request(const std::string& endpoint, const hl_core::Json& data) {
    add_requests({{endpoint, data}});
  }
  /// Queues several, in this order, in one commit of the file.
  void add_requests(const std::vector<std::pair<std::string, hl_core::Json>>& requests);
  /// Hands a request to the sender in memory, without writing it to the file, when nothing
  /// waits or is in flight and the sender is connected; false (nothing done) otherwise. Should
  /// it not get through at once, it is written to the file as the others are.
  bool hand_over(const std::string& endpoint, const hl_core::Json& data);
  /// Keeps the newest growth of an unchanged stretch (a heartbeat hand_over() could not take)
  /// in the stretch note beside the queue file instead of the file itself: a commit there costs
  /// tens of kilobytes, a note a sector. Queuing a request of the bucket ends its entry. False
  /// when the note cannot be written: the caller commits then (see stretch_rule.hpp).
  bool note_stretch(const std::string& endpoint, const hl_core::Json& data) {
    return outbox_.note_stretch(endpoint, data);
  }
  /// Registers a bucket to be created on every connection, in registration order. Call before
  /// start().
  void register_bucket(const std::string& bucket_id, const std::string& event_type) {
    sender_.register_bucket(bucket_id, event_type);
  }
  /// The pauses between tries during an outage: `first`, doubling up to `cap` (0.5 s to 60 s
  /// unless set). For a server known to come back at once, such as a test's. Call before
  /// start().
  void set_pauses(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    sender_.set_pauses(first, cap);
  }
  /// How long a head request may get only 5xx before it is named in an ERROR line (an hour
  /// unless set). Call before start().
  void set_stuck_after(std::chrono::milliseconds span) { sender_.set_stuck_after(span); }
  /// See Sender::set_on_drained. Call before start().
  void set_on_drained(std::function<void()> callback) {
    sender_.set_on_drained(std::move(callback));
  }
  /// Opens the queue file (a file that cannot be opened stops a watcher at start) and starts
  /// the thread; does nothing when it already runs. Throws QueueStoreError.
  void start() { sender_.start(); }
  bool started() const { return sender_.started(); }
  /// Asks the thread to stop: it ends at once, cutting off a request in flight (which stays
  /// queued, to be checked on the server by the next run).
  void stop() { sender_.stop(); }
  /// stop(), then waits for the thread to end. Throws std::logic_error when it was never
  /// started.
  void join() { sender_.join(); }
  /// Waits until nothing waits and nothing is in flight, or the thread is not connected, or
  /// `deadline`; returns idle().
  bool wait_idle(std::chrono::steady_clock::time_point deadline) {
    return sender_.wait_idle(deadline);
  }

  /// Whether the registered buckets were created and requests are being sent.
  bool connected() const { return sender_.connected(); }
  /// Requests waiting in the file, not counting one in flight.
  std::int64_t size() { return outbox_.size(); }
  /// Requests not yet delivered: in the file, in flight and held in memory.
  std::int64_t waiting() { return outbox_.waiting(); }
  /// True when nothing waits and nothing is in flight.
  bool idle() { return outbox_.idle(); }
  /// Requests of this client's server set aside in the file.
  std::int64_t set_aside_count() { return outbox_.set_aside_count(); }
  const std::vector<Bucket>& registered_buckets() const { return sender_.registered_buckets(); }
  const std::filesystem::path& path() const { return outbox_.path(); }
  /// The stretch note of this queue's server beside the file.
  const std::filesystem::path& note_path() const { return outbox_.note_path(); }

  /// Hands the requests held in memory over (to the queue that replaces this one).
  std::deque<QueuedRequest> take_held() { return outbox_.take_held(); }
  /// Takes over requests held by a queue before; they go before anything queued later.
  void hold(std::deque<QueuedRequest> held) { outbox_.hold(std::move(held)); }

  /// The queue file of a client name in normal or testing mode.
  static std::filesystem::path queue_path(const std::string& client_name, bool testing);

 private:
  Outbox outbox_;
  Sender sender_;  // after the outbox, which it uses: it stops first
};

}  // namespace hl_client
