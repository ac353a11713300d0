#pragma once
// The thread that delivers what waits in an outbox to the server, under the retry policy of
// retry_policy.hpp.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hl_client/outbox.hpp"
#include "hl_client/retry_policy.hpp"
#include "hl_client/server_api.hpp"
#include "hl_core/stop_flag.hpp"

namespace hl_client {

/// Who queues, and for which server: what the queue needs of its client.
struct QueueIdentity {
  std::string client_name;
  std::string hostname;  ///< sent with every bucket created
  std::string server_address;
  std::chrono::milliseconds request_limit = kRequestLimit;
  bool testing = false;  ///< picks the testing queue file
};

/// A bucket to create whenever the sender (re)connects.
struct Bucket {
  std::string id;
  std::string type;
};

/// Creates the registered buckets, then posts the outbox's requests strictly in the order they
/// were queued, keeping each until the server has taken it:
/// - an outage (no connection, 5xx however spread, 408, 429, a redirect, no whole reply) keeps
///   the request at the head and tries it again after a growing pause, which the server's
///   Retry-After may lengthen; nothing behind it goes first, and nothing is given up because an
///   outage lasts. A head that has had only 5xx for an hour while the server answers other
///   calls is named in one ERROR line, and still waits;
/// - a request that may have reached the server (written, no whole reply) is looked for there
///   before it is sent again, so an insert is never stored twice; only when the look-up is
///   refused or unreadable is it sent without one, once, and then stored at most twice;
/// - a request the server refuses (4xx) is set aside in the file with the reason, and offered
///   again once per start, after the queue has drained.
/// The thread ends within moments of stop(): a request in flight is cut off and stays queued.
///
/// The file's lock held by another program is waited for here, on this thread, never under a
/// lock the client's side needs: each blocked step of the file is tried again after a short
/// pause, and said once at WARNING after kLockQuiet.
///
/// Threads: registration and settings come before start(), from the owner's thread; the head
/// request, the backoff and the outage counts are the sender thread's alone. `idle_mutex_`
/// serves only wait_idle's condition.
class Sender {
 public:
  /// How long a lock of the file is waited out before it is said.
  static constexpr std::chrono::seconds kLockQuiet{5};

  /// Sends the requests of `outbox`, which must outlive it, to `identity.server_address`.
  Sender(Outbox& outbox, QueueIdentity identity);
  /// Stops and joins the thread if it runs.
  ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  /// Registers a bucket to be created on every connection, in registration order. Call before
  /// start().
  void register_bucket(const std::string& bucket_id, const std::string& event_type);
  const std::vector<Bucket>& registered_buckets() const { return registered_buckets_; }
  /// The pauses between tries during an outage: `first`, doubling up to `cap` (0.5 s to 60 s
  /// unless set). Call before start().
  void set_pauses(std::chrono::milliseconds first, std::chrono::milliseconds cap) {
    backoff_ = Backoff(first, cap);
  }
  /// How long a head request may get only 5xx before it is named in an ERROR line (an hour
  /// unless set). Call before start().
  void set_stuck_after(std::chrono::milliseconds span) { stuck_after_ = span; }
  /// Called on the thread each time the outbox has drained after a delivery, before it sleeps
  /// until more is queued: a program that sends seldom lets go of memory there, with no wakeup
  /// of its own. Call before start().
  void set_on_drained(std::function<void()> callback) { on_drained_ = std::move(callback); }

  /// Opens the outbox's file and starts the thread; does nothing when it already runs. Throws
  /// QueueStoreError.
  void start();
  bool started() const { return thread_.joinable(); }
  /// Asks the thread to stop: it ends at once, cutting off a request in flight.
  void stop() { stop_.request(); }
  /// stop(), then waits for the thread to end. Throws std::logic_error when it was never
  /// started.
  void join();
  /// Tells a sender that waits for work that a request was queued.
  void wake();
  /// Waits until the outbox is idle, or the thread is not connected, or `deadline`; returns
  /// whether the outbox is idle.
  bool wait_idle(std::chrono::steady_clock::time_point deadline);
  /// Whether the registered buckets were created and requests are being sent.
  bool connected() const { return connected_.load(); }

 private:
  std::function<void()> on_drained_;
  bool delivered_since_drained_ = false;  // the thread's own
  struct Attempt;

  void run();
  bool try_connect(std::string& retry_after);
  void dispatch();
  Attempt attempt(QueuedRequest& request);
  std::optional<Attempt> look_up(QueuedRequest& request);
  Attempt bucket_gone(const std::string& endpoint, Attempt refused);
  void create(const Bucket& bucket);
  void log_outage(const Attempt& tried);
  void note_server_error(const Attempt& tried);
  void done();
  void set_aside(const std::string& reason);
  void offer_set_aside_again();
  void forget_head();
  void idle_changed();
  void wait_for_work(std::chrono::milliseconds limit);
  // Runs `step` of the file until another program's lock lets it through. Throws what else it
  // throws, and the lock's QueueStoreError on a stop.
  template <class Step>
  auto while_locked(Step&& step) -> decltype(step());

  Outbox& outbox_;
  QueueIdentity identity_;
  hl_core::StopFlag stop_;
  ServerApi api_;  // the identity's server, with this sender's stop
  std::atomic<bool> connected_{false};
  std::vector<Bucket> registered_buckets_;
  Backoff backoff_;
  std::chrono::milliseconds stuck_after_ = std::chrono::hours(1);

  // The sender thread's.
  std::optional<QueuedRequest> current_;  // the head request, out of the outbox
  int lookup_failures_ = 0;               // look-ups of current_ refused or unreadable, in a row
  bool waiting_said_ = false;  // that current_, sent once without a look-up, waits for one
  std::optional<std::chrono::steady_clock::time_point> failing_since_;  // 5xx only, since
  bool stuck_reported_ = false;
  // When the thread last said at WARNING that it cannot connect, in this outage.
  std::optional<std::chrono::steady_clock::time_point> outage_said_;
  std::int64_t set_aside_at_start_ = -1;  // newest set-aside id when the thread started
  bool offered_again_ = false;

  bool work_ = false;  // a request was queued since the sender last looked; under stop_'s lock
  std::mutex idle_mutex_;
  std::condition_variable idle_changed_;
  std::thread thread_;
};

}  // namespace hl_client
