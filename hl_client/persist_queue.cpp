#include "hl_client/persist_queue.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace hl_client {

PersistQueue::PersistQueue(const std::filesystem::path& path) : path_(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw QueueStoreError(fmt::format("cannot open queue file {}: {}", path.string(), message));
  }
  try {
    // Another process may hold the file briefly (a previous run still exiting).
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS queue ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, endpoint TEXT NOT NULL, data TEXT NOT NULL)");
    put_ = prepare("INSERT INTO queue (endpoint, data) VALUES (?, ?)");
    get_ = prepare("SELECT id, endpoint, data FROM queue WHERE id > ? ORDER BY id LIMIT 1");
    done_ = prepare("DELETE FROM queue WHERE id <= ?");
    size_ = prepare("SELECT COUNT(*) FROM queue WHERE id > ?");
  } catch (...) {
    close();
    throw;
  }
}

PersistQueue::~PersistQueue() { close(); }

void PersistQueue::close() {
  for (sqlite3_stmt* statement : {put_, get_, done_, size_}) sqlite3_finalize(statement);
  put_ = get_ = done_ = size_ = nullptr;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

void PersistQueue::fail(const std::string& what) {
  throw QueueStoreError(
      fmt::format("queue file {}: {} failed: {}", path_.string(), what, sqlite3_errmsg(db_)));
}

void PersistQueue::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw QueueStoreError(fmt::format("queue file {}: {}", path_.string(), message));
  }
}

sqlite3_stmt* PersistQueue::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    fail("prepare");
  }
  return statement;
}

void PersistQueue::put(const StoredRecord& record) {
  std::lock_guard lock(mutex_);
  sqlite3_reset(put_);
  sqlite3_bind_text(put_, 1, record.endpoint.data(), int(record.endpoint.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(put_, 2, record.data.data(), int(record.data.size()), SQLITE_TRANSIENT);
  // Autocommit: with synchronous FULL the insert is on disk when step returns.
  if (sqlite3_step(put_) != SQLITE_DONE) fail("put");
  sqlite3_reset(put_);
}

std::optional<StoredRecord> PersistQueue::get() {
  std::lock_guard lock(mutex_);
  sqlite3_reset(get_);
  sqlite3_bind_int64(get_, 1, handed_out_up_to_);
  const int rc = sqlite3_step(get_);
  if (rc == SQLITE_DONE) {
    sqlite3_reset(get_);
    return std::nullopt;
  }
  if (rc != SQLITE_ROW) fail("get");
  handed_out_up_to_ = sqlite3_column_int64(get_, 0);
  auto column = [this](int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get_, index));
    return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(get_, index)));
  };
  StoredRecord record{column(1), column(2)};
  sqlite3_reset(get_);
  return record;
}

void PersistQueue::task_done() {
  std::lock_guard lock(mutex_);
  // A removal is written to the log without waiting for the disk: a process killed right
  // after still has it (the system holds the write), and only a power loss could bring the
  // records back, to be sent once more, which merging on the server absorbs. Waiting for the
  // disk here would cap delivery at a few dozen requests a second.
  exec("PRAGMA synchronous=NORMAL");
  sqlite3_reset(done_);
  sqlite3_bind_int64(done_, 1, handed_out_up_to_);
  const int rc = sqlite3_step(done_);
  sqlite3_reset(done_);
  exec("PRAGMA synchronous=FULL");
  if (rc != SQLITE_DONE) fail("task done");
}

std::int64_t PersistQueue::size() {
  std::lock_guard lock(mutex_);
  sqlite3_reset(size_);
  sqlite3_bind_int64(size_, 1, handed_out_up_to_);
  if (sqlite3_step(size_) != SQLITE_ROW) fail("size");
  const auto count = sqlite3_column_int64(size_, 0);
  sqlite3_reset(size_);
  return count;
}

}  // namespace hl_client
