#pragma once
// A first-in-first-out queue of records kept durably in an SQLite file.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hl_core/user_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace hl_client {

/// A failure of the queue file itself (cannot open, disk full, corrupt).
class QueueStoreError : public hl_core::UserError {
 public:
  QueueStoreError(const std::string& message, int code = 0)
      : hl_core::UserError(message), code_(code) {}
  /// SQLite's result code, 0 when there is none.
  int code() const { return code_; }
  /// Another connection (another program) holds the file's write lock: nothing was written.
  bool locked() const;

 private:
  int code_;
};

/// One stored record: two text fields.
struct StoredRecord {
  std::string endpoint;
  std::string data;
  /// Set on records that a run ended by a crash may have sent already (see PersistQueue).
  bool maybe_sent = false;
  /// Sent once without the server's look-up answering (see mark_sent_blind()); such a record
  /// always comes back with `maybe_sent` set too.
  bool sent_blind = false;
  bool operator==(const StoredRecord&) const = default;
};

/// The queue file, in WAL mode with synchronous FULL. Safe for use from several threads.
///
/// Every record belongs to one server (`owner`, such as "http://127.0.0.1:5600"): a queue sees
/// only its owner's records, so clients of one name on different servers can share a file
/// without taking each other's requests. Records written before owners were kept belong to
/// the first queue that opens the file.
///
/// Records handed out by get() stay in the file until task_done(); a record handed out but
/// never marked done is handed out again by the next queue opened on the file. Before a record
/// is handed out the file notes how far records may have been sent; after a crash the records
/// up to there come back with `maybe_sent` set, for the sender to check against the server
/// before sending them again. Nothing is handed out that the note does not cover.
///
/// What this costs in writes: a put is one commit, which also removes the records done since
/// the last one and, when the caller says they are sent next and everything before them has been
/// handed out, notes the new records as maybe sent already; get() and task_done() then write
/// nothing for them. Marking a record early costs at most a look-up on the server after a
/// crash. A
/// backlog is read ahead in batches: each batch is noted with one write before its first record
/// is handed out, and the records done in the batch before leave the file with it.
///
/// No operation waits for another connection's write lock (a backup tool, `sqlite3` open on the
/// file): a put waits at most the `lock_wait` it is given, the others not at all. Blocked, they
/// throw QueueStoreError with locked() set and change nothing, so the caller decides who waits,
/// and where.
///
/// Requests set aside (refused for good by a server that answers) go to the table
/// "dead_letter" of the same file with their reason and the time they were first set aside;
/// they are never deleted there, and requeue_set_aside() puts them back in line.
///
/// A file that is not a database or is corrupt (found at opening, or by any later read or write)
/// is moved aside (logged at ERROR with its new name) and a new one started, so a damaged file
/// cannot keep a program from starting or stop it later. Every row that can still be read from
/// the old file is carried into the new one under its id: waiting records in their order, set
/// aside ones into "dead_letter". The ERROR says how many requests were saved and, as far as
/// the ids missing between them tell, how many were lost.
class PersistQueue {
 public:
  static constexpr std::size_t kBatch = 100;

  /// Opens or creates the file (and its tables). Throws QueueStoreError.
  explicit PersistQueue(const std::filesystem::path& path, std::string owner = "");
  /// Removes the records marked done.
  ~PersistQueue();
  PersistQueue(const PersistQueue&) = delete;
  PersistQueue& operator=(const PersistQueue&) = delete;

  /// Appends a record (with its `maybe_sent`); it is on disk when this returns. Throws
  /// QueueStoreError, locked() when another connection held the write lock for `lock_wait`.
  void put(const StoredRecord& record, std::chrono::milliseconds lock_wait = {}) {
    put_all({record}, lock_wait);
  }
  /// Appends the records in one commit, all or none. `sent_next`: a sender waits to take them
  /// (see the class comment).
  void put_all(const std::vector<StoredRecord>& records, std::chrono::milliseconds lock_wait = {},
               bool sent_next = false);
  /// The oldest record not yet handed out, or absent when there is none. Never blocks on
  /// an empty queue. Throws QueueStoreError when the file cannot note that the record may be
  /// sent (a full disk, a lock): nothing is handed out then, and the next call tries again.
  std::optional<StoredRecord> get();
  /// Marks every record handed out so far as done. They leave the file with the next put, the
  /// next batch read while a backlog drains, or when the queue is closed; until then a crash
  /// brings them back with `maybe_sent` set. Removals by a batch are not forced to disk: a power
  /// loss may bring records back the same way.
  void task_done();
  /// Notes in the file that the record handed out and not done was sent without the server's
  /// look-up answering, so that no later run sends it so again. Stored as maybe_sent = 2, which
  /// older versions read as maybe sent. On disk when this returns; throws QueueStoreError.
  void mark_sent_blind();
  /// Moves the records handed out and not done into the table "dead_letter" of the same file,
  /// with `reason`, so a request the server refuses stops blocking those behind it.
  void set_aside(const std::string& reason);
  /// Sets a record aside that never was in the file (one held in memory while the file could
  /// not take it), with `reason`.
  void put_aside(const StoredRecord& record, const std::string& reason);
  /// Puts this owner's set-aside records with ids up to `up_to` back at the end of the queue,
  /// each to be checked on the server before it is sent (`maybe_sent`); returns how many.
  std::int64_t requeue_set_aside(std::int64_t up_to);
  /// This owner's set-aside records: how many, and the newest one's id (0 when none).
  std::int64_t set_aside_count();
  std::int64_t newest_set_aside();
  /// The newest id given to a record of the file (of any owner, handed out or not).
  std::int64_t newest_id();
  /// Whether a record of this owner with an endpoint starting with `prefix` and an id above
  /// `id` is in the file (waiting or set aside).
  bool queued_after(std::int64_t id, const std::string& prefix);
  /// Records not yet handed out.
  std::int64_t size();
  /// True when no record waits to be handed out (cheaper than size()).
  bool empty();

  const std::filesystem::path& path() const { return path_; }
  const std::string& owner() const { return owner_; }

 private:
  struct Row {
    std::int64_t id;
    StoredRecord record;
  };
  void open();
  void close();
  void exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  [[noreturn]] void fail(const std::string& what);
  void read_ahead();
  void remove_done();
  void load_newest();
  void write_unsynced(sqlite3_stmt* statement, const char* what);
  struct Salvage;
  // Opens the file; a damaged one is salvaged into a new file instead.
  void open_or_salvage();
  // Throws QueueStoreError (SQLITE_CORRUPT) when the file's pages do not hold together.
  void check_pages();
  // Moves the damaged file aside, starts a new one and carries into it what can be read.
  void salvage(const QueueStoreError& error);
  std::filesystem::path move_aside_broken_file();
  void restore(const Salvage& rows);
  void load_progress();
  // Runs `body`; a damaged file met on the way is salvaged and `body` runs once more.
  template <class Body>
  auto recovering(Body&& body) -> decltype(body());
  // The one number `sql` selects, with the owner as ?1, `after` as ?2 and `prefix` as ?3.
  std::int64_t count_of(const char* sql, const char* what, std::int64_t after = 0,
                        const std::string& prefix = "");
  // Copies rows with one statement and deletes them with the other, in one transaction. Both
  // take the owner as ?1 and the ids (after, up_to] as ?2 and ?3; `text` is ?4 where used.
  // Returns the rows copied.
  std::int64_t move_rows(const char* copy_sql, const char* remove_sql, std::int64_t after,
                         std::int64_t up_to, const std::string& text, const char* what);

  std::filesystem::path path_;
  std::string owner_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* read_ = nullptr;
  sqlite3_stmt* remove_ = nullptr;
  sqlite3_stmt* size_ = nullptr;
  sqlite3_stmt* any_ = nullptr;
  sqlite3_stmt* progress_ = nullptr;
  std::deque<Row> ahead_;              ///< read from the file, not yet handed out
  std::int64_t read_up_to_ = 0;        ///< id of the newest record read ahead
  std::int64_t handed_out_up_to_ = 0;  ///< id of the newest record handed out
  std::int64_t done_up_to_ = 0;        ///< id of the newest record marked done
  std::int64_t removed_up_to_ = 0;     ///< id up to which done records left the file
  std::int64_t maybe_sent_up_to_ = 0;  ///< as found in the file at opening
  std::int64_t marked_up_to_ = 0;      ///< as written in the file since
  std::int64_t queued_up_to_ = 0;      ///< id of this owner's newest record in the file
  bool backlog_ = false;               ///< the last read ahead filled a whole batch
};

}  // namespace hl_client
