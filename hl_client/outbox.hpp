#pragma once
// What waits for the server: the queue file, the memory it falls back on while the disk is
// full, and the note of unchanged stretches beside it. No thread of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_client/persist_queue.hpp"
#include "hl_client/stretch_note.hpp"
#include "hl_core/json.hpp"

namespace hl_client {

/// Whether a queued endpoint is an insert, "buckets/{bucket_id}/events" (its record holds one
/// event, sent as a list of one), rather than a heartbeat.
bool is_queued_insert(const std::string& endpoint);

/// The bucket of a queued endpoint, "buckets/{id}/heartbeat?..." or "buckets/{id}/events",
/// decoded; absent for any other endpoint.
std::optional<std::string> queued_bucket(const std::string& endpoint);

/// A request waiting in the queue file: a relative endpoint (query string included) and the
/// event's JSON form.
struct QueuedRequest {
  std::string endpoint;
  hl_core::Json data;
  std::string data_text;  ///< `data` as stored, which is what is sent
  /// It may be on the server already (a try got no whole reply, or a run ended while it was
  /// out): looked for there before it is sent again.
  bool maybe_sent = false;
  /// Sent once already without the server's look-up answering: never again so.
  bool sent_blind = false;
};

/// The requests of one server waiting in a queue file, in the order they were queued.
///
/// What is durable when:
/// - a request is on disk when add() returns, unless the file cannot be written (a full disk,
///   a read-only file, another program holding its write lock): it is then held in memory, in
///   order behind those in the file, and goes to the file, still in order, as soon as the file
///   takes writes again (at the next add, or once the sender has delivered one from memory);
///   the sender sends held requests from memory meanwhile. add() waits for another program's
///   lock only kLockWait (the commit of another client of the file), and not at all while the
///   file is known to be locked, so a lock never holds up the caller's loop. At most
///   kMaxHeld are held; beyond that the oldest are dropped, said once in an ERROR line. Held
///   requests that the file still cannot take when the outbox closes are lost and counted in
///   an ERROR line;
/// - a request handed over in memory (offer()) is not on disk until it fails to get through
///   and the file takes it, so the caller must be able to lose it (see stretch_rule.hpp);
/// - the stretch note keeps the newest growth of each bucket's unchanged stretch in a sector
///   beside the file (note_stretch()). The first open of the file after a run that did not
///   commit its stretches puts the note's heartbeats in line, to be looked for on the server
///   before they are sent, except those of a bucket of which a request was queued after the
///   note was written: that request carried the stretch itself.
///
/// The file is opened at its first use: a client that never queues (the notification service)
/// never loads the database. Opening throws QueueStoreError.
///
/// Threads: the client's side (add, offer, note_stretch, take_held, hold) is called from one
/// thread, which alone owns the note and its entries; the sender's side (next, delivered,
/// set_aside, give_back, file_failed, requeue_set_aside) from the sender thread; the rest from
/// any. `mutex_` keeps the held requests and the head's place in step with the file.
class Outbox {
 public:
  /// Requests held in memory while the file cannot take them, at most; the oldest go first.
  static constexpr std::size_t kMaxHeld = 20000;
  /// How long add() waits for another connection's write lock on the file.
  static constexpr std::chrono::milliseconds kLockWait{100};

  /// The outbox of `server` in the queue file at `path`, its note at "{path}-stretch-{hash}".
  Outbox(std::filesystem::path path, std::string server);
  /// Writes held requests to the file if it takes them now, else counts them as lost.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The client's side.

  /// Queues a heartbeat or an insert of one event (see the class comment for where it goes)
  /// and ends its bucket's note entry once it is in the file. Throws std::invalid_argument when
  /// the endpoint is neither or `data` is not a JSON object; nothing is queued then.
  void add(const std::string& endpoint, const hl_core::Json& data) { add({{endpoint, data}}); }
  /// Queues several requests, in this order, in one commit of the file: all or none.
  /// `sent_next`: a connected sender takes them next, so the file may note them as maybe sent
  /// in the same commit (see PersistQueue).
  void add(const std::vector<std::pair<std::string, hl_core::Json>>& requests,
           bool sent_next = false);
  /// Holds a request in memory for the sender when nothing waits and nothing is out; false
  /// (nothing done) otherwise.
  bool offer(const std::string& endpoint, const hl_core::Json& data);
  /// Writes the newest growth of a bucket's unchanged stretch (a heartbeat) to the note, with
  /// the entries of other buckets. False when the note cannot be written (said once at
  /// WARNING). Throws std::invalid_argument for an endpoint that is not a heartbeat's.
  bool note_stretch(const std::string& endpoint, const hl_core::Json& data);
  /// Hands the requests held in memory over (to the outbox that replaces this one).
  std::deque<QueuedRequest> take_held();
  /// Takes over requests held by an outbox before; they go before anything queued later.
  void hold(std::deque<QueuedRequest> held);

  // The sender's side.

  /// The next request to send, the file's first and then the memory's, marked as out before
  /// the file is read (see idle()); absent when none waits. Records that are not JSON are set
  /// aside on the way, with an ERROR line. Throws QueueStoreError when the file cannot be read
  /// or marked; nothing is out then.
  std::optional<QueuedRequest> next();
  /// The request out was delivered: it leaves the file (or memory) for good.
  void delivered();
  /// The request out, `head`, was refused: it is kept in the file's table "dead_letter" with
  /// `reason` (said at ERROR) and no longer blocks those behind it.
  void set_aside(const QueuedRequest& head, const std::string& reason);
  /// The request out, `head`, did not get through. One from memory goes back to the front of
  /// what is held (and `head` is emptied), so that it reaches the file in its place; one from
  /// the file stays out, to be tried again.
  void give_back(std::optional<QueuedRequest>& head);
  /// The request out, `head`, is about to be sent without the server's look-up answering: noted
  /// in `head` and, for one from the file, in the file, so that a later run knows too. Throws
  /// QueueStoreError when the file cannot note it; nothing is noted then.
  void mark_sent_blind(QueuedRequest& head);
  /// Says once at WARNING that the file cannot be written (or that another program holds its
  /// lock), until a write succeeds again, which is said too.
  void file_failed(const QueueStoreError& error);
  /// Forwards to the file (see PersistQueue).
  std::int64_t newest_set_aside() { return store().newest_set_aside(); }
  std::int64_t requeue_set_aside(std::int64_t up_to) { return store().requeue_set_aside(up_to); }

  // Any thread.

  /// Requests waiting in the file, not counting one out.
  std::int64_t size() { return store().size(); }
  /// Requests not yet delivered: in the file, out and held in memory.
  std::int64_t waiting();
  /// True when nothing waits and nothing is out. The out mark is set before a record leaves
  /// the file, so reading the size first never misses a request in between.
  bool idle();
  /// Requests of this server set aside in the file.
  std::int64_t set_aside_count() { return store().set_aside_count(); }
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& note_path() const { return note_.path(); }

 private:
  // Where the request the sender holds came from.
  enum class Head { kNone, kFile, kMemory };
  // Why the file last failed a write, until one succeeds.
  enum class Failure { kNone, kFailing, kLocked };

  PersistQueue& store();
  void recover_note();
  void end_note_entry(const std::string& endpoint);
  // The client's side waits up to `lock_wait` for the file's lock; the sender's side does not
  // wait, and leaves a lock unsaid (the next add tries again and says it).
  void write_held(std::chrono::milliseconds lock_wait, bool client_side, bool sent_next);
  void write_held_by_sender(bool sent_next) {
    write_held(std::chrono::milliseconds(0), false, sent_next);
  }
  std::chrono::milliseconds client_lock_wait() const;
  void file_works();

  std::filesystem::path path_;
  std::string server_;
  std::once_flag open_once_;
  std::unique_ptr<PersistQueue> store_;

  // The client's thread's.
  StretchNote note_;
  std::map<std::string, StretchNote::Entry> noted_;  // by bucket
  bool note_failure_said_ = false;

  std::mutex mutex_;
  std::deque<QueuedRequest> held_;  // what the file could not take, oldest first
  std::size_t held_dropped_ = 0;
  // Set by the sender; to and from kMemory only under mutex_.
  std::atomic<Head> head_{Head::kNone};
  std::atomic<Failure> file_failing_{Failure::kNone};
};

}  // namespace hl_client
