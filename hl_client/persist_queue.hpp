#pragma once
// A first-in-first-out queue of records kept durably in an SQLite file.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace hl_client {

/// A failure of the queue file itself (cannot open, disk full, corrupt).
class QueueStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// One stored record: two text fields.
struct StoredRecord {
  std::string endpoint;
  std::string data;
};

/// The queue file, in WAL mode with synchronous FULL. Safe for use from several threads.
/// Records handed out by get() stay in the file until task_done(); a record handed out but
/// never marked done is handed out again by the next queue opened on the file.
class PersistQueue {
 public:
  /// Opens or creates the file (and its table). Throws QueueStoreError.
  explicit PersistQueue(const std::filesystem::path& path);
  ~PersistQueue();
  PersistQueue(const PersistQueue&) = delete;
  PersistQueue& operator=(const PersistQueue&) = delete;

  /// Appends a record; it is on disk when this returns.
  void put(const StoredRecord& record);
  /// The oldest record not yet handed out, or absent when there is none. Never blocks on
  /// an empty queue.
  std::optional<StoredRecord> get();
  /// Removes every record handed out so far. The removal survives the process being killed at
  /// any moment after this returns; it is not forced to disk, so a power loss may bring the
  /// records back once.
  void task_done();
  /// Records not yet handed out.
  std::int64_t size();

  const std::filesystem::path& path() const { return path_; }

 private:
  void close();
  void exec(const char* sql);
  sqlite3_stmt* prepare(const char* sql);
  [[noreturn]] void fail(const std::string& what);

  std::filesystem::path path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* get_ = nullptr;
  sqlite3_stmt* done_ = nullptr;
  sqlite3_stmt* size_ = nullptr;
  std::int64_t handed_out_up_to_ = 0;  ///< rowid of the newest record handed out
};

}  // namespace hl_client
