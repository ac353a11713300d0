#include "hl_client/persist_queue.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"

namespace hl_client {
namespace {

// The values of the column maybe_sent: anything but 0 is maybe sent to older versions.
constexpr int kMaybeSent = 1;
constexpr int kSentBlind = 2;

bool is_broken_file(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string column_text(sqlite3_stmt* statement, int index) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
  return std::string(text ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// Not "bind": with a std::string argument, std::bind would win the overload by lookup.
void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

std::optional<std::string> column_optional(sqlite3_stmt* statement, int index) {
  if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
  return column_text(statement, index);
}

// What a walk through a damaged table met besides its rows.
struct Walk {
  bool failed = false;             ///< some range of ids could not be read
  bool failed_after_last = false;  ///< ...among them one above the newest row read
};

int step_from(sqlite3_stmt* next, std::int64_t from) {
  sqlite3_reset(next);
  sqlite3_bind_int64(next, 1, from);
  return sqlite3_step(next);
}

// Reads a table row by row in the order of its ids through `next`, which selects the first row
// with an id of at least ?1 (the id first). A damaged page makes every seek into it fail, so a
// failing range is stepped over: by doubling steps to a seek that works again, then halving
// back to the lowest one that does, so that no readable row behind the damage is skipped.
template <class OnRow>
Walk walk_rows(sqlite3_stmt* next, OnRow on_row) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max() / 4;
  // A row below `from` comes only from a page of garbage that happens to parse.
  const auto works = [next](std::int64_t from) {
    const int rc = step_from(next, from);
    return rc == SQLITE_DONE || (rc == SQLITE_ROW && sqlite3_column_int64(next, 0) >= from);
  };
  Walk walk;
  std::int64_t from = 1;
  while (from < kFar) {
    if (works(from)) {
      if (sqlite3_data_count(next) == 0) break;  // done
      const std::int64_t id = sqlite3_column_int64(next, 0);
      on_row(next);
      from = id + 1;
      walk.failed_after_last = false;
      continue;
    }
    walk.failed = walk.failed_after_last = true;
    std::int64_t failing = from;
    std::int64_t working = 0;
    for (std::int64_t step = 1; failing < kFar; step *= 2) {
      const std::int64_t probe = std::min(from + step, kFar);
      if (works(probe)) {
        working = probe;
        break;
      }
      failing = probe;
    }
    if (working == 0) break;
    while (working - failing > 1) {
      const std::int64_t middle = failing + (working - failing) / 2;
      (works(middle) ? working : failing) = middle;
    }
    from = working;
  }
  sqlite3_reset(next);
  return walk;
}

std::filesystem::path beside(const std::filesystem::path& file, const char* suffix) {
  std::filesystem::path path = file;
  path += suffix;
  return path;
}

// SQLite makes the file as the umask says, and its -wal and -shm with the file's own mode: made
// first for the user alone, all three are. A -wal or -shm left unwritable (the file was
// read-only for a while) is ours, and would fail every start once the file is writable again.
void mend_modes(const std::filesystem::path& file) {
  try {
    hl_core::platform::create_private_file(file);
  } catch (const std::filesystem::filesystem_error&) {
    return;  // SQLite's own open says why
  }
  const auto mode = hl_core::platform::file_mode(file);
  if (!mode || (*mode & 0200) == 0) return;
  for (const char* suffix : {"-wal", "-shm"}) {
    hl_core::platform::make_private(beside(file, suffix), true);
  }
}

// What stands in the way of writing `file`, by mode (the owner may not write), with the command
// that mends it; empty when nothing does.
std::string read_only_text(const std::filesystem::path& file) {
  std::vector<std::string> modes;
  std::string folder_command;
  std::string file_command;
  const auto look = [&](const std::filesystem::path& path, const char* name, bool folder) {
    const auto mode = hl_core::platform::file_mode(path);
    if (!mode || (*mode & 0200) != 0) return;
    modes.push_back(fmt::format("{} {:04o}", name, *mode));
    (folder ? folder_command : file_command) += fmt::format(" '{}'", path.string());
  };
  look(file.has_parent_path() ? file.parent_path() : std::filesystem::path("."), "its folder",
       true);
  look(file, "the file", false);
  look(beside(file, "-wal"), "its -wal", false);
  look(beside(file, "-shm"), "its -shm", false);
  if (modes.empty()) return {};
  std::string commands;
  if (!folder_command.empty()) commands = "chmod 700" + folder_command;
  if (!file_command.empty()) {
    commands += (commands.empty() ? "chmod 600" : " && chmod 600") + file_command;
  }
  return fmt::format("The queue file '{}' is read-only ({}): run {}", file.string(),
                     fmt::join(modes, ", "), commands);
}

}  // namespace

bool QueueStoreError::locked() const {
  const int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The rows read from a damaged file.
struct PersistQueue::Salvage {
  struct Waiting {
    std::int64_t id;
    std::string endpoint, data, server;
    int maybe_sent;  // the column's value, so that a mark of a send without a look-up stays
    std::optional<std::string> failed_at;
  };
  struct SetAside {
    std::int64_t id;
    std::string endpoint, data, server, reason, failed_at;
  };
  std::vector<Waiting> waiting;
  std::vector<SetAside> set_aside;
  std::vector<std::pair<std::string, std::int64_t>> progress;
  std::int64_t newest_id = 0;
  std::int64_t lost = 0;
  bool maybe_more_lost = false;
  bool set_aside_lost = false;

  static Salvage read(const std::filesystem::path& file);
};

PersistQueue::Salvage PersistQueue::Salvage::read(const std::filesystem::path& file) {
  Salvage rows;
  sqlite3* db = nullptr;
  const std::u8string name = file.u8string();
  // Read-only, so that the file moved aside stays as it was found.
  if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  const auto prepare_first = [db](std::initializer_list<const char*> sqls) -> sqlite3_stmt* {
    for (const char* sql : sqls) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) return statement;
      sqlite3_finalize(statement);
    }
    return nullptr;
  };
  bool progress_read = false;
  if (sqlite3_stmt* progress = prepare_first({"SELECT server, maybe_sent_up_to FROM progress"})) {
    int rc;
    while ((rc = sqlite3_step(progress)) == SQLITE_ROW) {
      rows.progress.emplace_back(column_text(progress, 0), sqlite3_column_int64(progress, 1));
    }
    progress_read = rc == SQLITE_DONE;
    sqlite3_finalize(progress);
  }
  if (sqlite3_stmt* sequence =
          prepare_first({"SELECT seq FROM sqlite_sequence WHERE name = 'queue'"})) {
    if (sqlite3_step(sequence) == SQLITE_ROW) rows.newest_id = sqlite3_column_int64(sequence, 0);
    sqlite3_finalize(sequence);
  }
  // Files of older versions lack the later columns.
  Walk waiting_walk;
  if (sqlite3_stmt* next = prepare_first(
          {"SELECT id, endpoint, data, server, maybe_sent, failed_at FROM queue WHERE id >= ?1 "
           "ORDER BY id LIMIT 1",
           "SELECT id, endpoint, data, server, 0, NULL FROM queue WHERE id >= ?1 ORDER BY id "
           "LIMIT 1",
           "SELECT id, endpoint, data, '', 0, NULL FROM queue WHERE id >= ?1 ORDER BY id "
           "LIMIT 1"})) {
    waiting_walk = walk_rows(next, [&rows, progress_read](sqlite3_stmt* row) {
      rows.waiting.push_back({sqlite3_column_int64(row, 0), column_text(row, 1),
                              column_text(row, 2), column_text(row, 3),
                              // Without the note of how far they went, any may have been sent.
                              sqlite3_column_int(row, 4) != 0 ? sqlite3_column_int(row, 4)
                              : progress_read                 ? 0
                                                              : kMaybeSent,
                              column_optional(row, 5)});
    });
    sqlite3_finalize(next);
  } else {
    waiting_walk.failed = waiting_walk.failed_after_last = true;
  }
  if (sqlite3_stmt* next = prepare_first(
          {"SELECT id, endpoint, data, server, reason, failed_at FROM dead_letter WHERE id >= ?1 "
           "ORDER BY id LIMIT 1"})) {
    rows.set_aside_lost =
        walk_rows(next, [&rows](sqlite3_stmt* row) {
          rows.set_aside.push_back({sqlite3_column_int64(row, 0), column_text(row, 1),
                                    column_text(row, 2), column_text(row, 3), column_text(row, 4),
                                    column_text(row, 5)});
        }).failed;
    sqlite3_finalize(next);
  } else {
    // No table at all is a file from before set-aside requests were kept.
    rows.set_aside_lost = std::string(sqlite3_errmsg(db)).rfind("no such table", 0) != 0;
  }
  sqlite3_close(db);

  // Ids are given in order and a waiting record leaves the table only from the oldest end (or
  // to dead_letter), so the ids missing between the oldest and the newest waiting one are the
  // lost ones, near enough.
  if (!rows.waiting.empty()) {
    const std::int64_t oldest = rows.waiting.front().id;
    const std::int64_t newest = rows.waiting.back().id;
    std::int64_t set_aside_between = 0;
    for (const auto& row : rows.set_aside) {
      if (row.id > oldest && row.id < newest) ++set_aside_between;
    }
    rows.lost =
        newest - oldest + 1 - static_cast<std::int64_t>(rows.waiting.size()) - set_aside_between;
    rows.newest_id = std::max(rows.newest_id, newest);
  }
  rows.maybe_more_lost = waiting_walk.failed &&
                         (rows.waiting.empty() || waiting_walk.failed_after_last || rows.lost == 0);
  if (!rows.set_aside.empty()) rows.newest_id = std::max(rows.newest_id, rows.set_aside.back().id);
  return rows;
}

PersistQueue::PersistQueue(const std::filesystem::path& path, std::string owner)
    : path_(path), owner_(std::move(owner)) {
  open_or_salvage();
}

void PersistQueue::open_or_salvage() {
  try {
    open();
    check_pages();
  } catch (const QueueStoreError& error) {
    if (!is_broken_file(error.code())) throw;
    salvage(error);
  }
}

// A damaged page is found here rather than at the first read that meets it: the reads of the
// first minutes (the set-aside count, the first batch) might not reach it, and a damaged
// dead_letter would otherwise fail only the count that every start makes.
void PersistQueue::check_pages() {
  sqlite3_stmt* check = prepare("PRAGMA quick_check(1)");
  const int rc = sqlite3_step(check);
  std::string verdict = rc == SQLITE_ROW ? column_text(check, 0) : "";
  std::replace(verdict.begin(), verdict.end(), '\n', ' ');
  const int code = sqlite3_extended_errcode(db_);
  const std::string message = sqlite3_errmsg(db_);
  sqlite3_finalize(check);
  if (rc != SQLITE_ROW) {
    close();
    throw QueueStoreError(
        fmt::format("queue file {}: checking the file failed: {}", path_.string(), message), code);
  }
  if (verdict != "ok") {
    close();
    throw QueueStoreError(
        fmt::format("queue file {}: checking the file failed: {}", path_.string(), verdict),
        SQLITE_CORRUPT);
  }
}

void PersistQueue::salvage(const QueueStoreError& error) {
  close();
  std::filesystem::path aside;
  try {
    aside = move_aside_broken_file();
  } catch (const std::filesystem::filesystem_error& cannot) {
    // Held open elsewhere, say: the damaged file serves what it still can until a later try.
    if (std::filesystem::exists(path_)) open();
    throw QueueStoreError(fmt::format("queue file {} is damaged ({}) and cannot be moved aside: {}",
                                      path_.string(), error.what(), cannot.what()),
                          SQLITE_IOERR);
  }
  const Salvage rows = Salvage::read(aside);
  open();
  restore(rows);
  // Only an estimate: the ids of records lost at either end cannot be told from done ones.
  std::string lost = "lost an unknown number";
  if (!rows.waiting.empty() || !rows.maybe_more_lost) {
    lost = fmt::format("lost {}{} (counted from the ids missing between those saved)", rows.lost,
                       rows.maybe_more_lost ? " or more" : "");
  }
  SPDLOG_LOGGER_ERROR(hl_core::get_logger("hl_client.persist_queue"),
                      "The queue file {} cannot be read ({}); moved it to {} and started a new "
                      "one; saved {} of its requests, {}, and {} set-aside requests{}",
                      path_.string(), error.what(), aside.string(), rows.waiting.size(), lost,
                      rows.set_aside.size(),
                      rows.set_aside_lost ? ", some set-aside ones could not be read" : "");
}

// Under the ids they had: the order stays, the progress notes still cover the right records and
// a stretch note still names the id it was written after.
void PersistQueue::restore(const Salvage& rows) {
  exec("BEGIN IMMEDIATE");
  try {
    const auto run = [this](sqlite3_stmt* statement) {
      const int rc = sqlite3_step(statement);
      sqlite3_reset(statement);
      if (rc != SQLITE_DONE) fail("carrying rows over");
    };
    sqlite3_stmt* waiting = prepare(
        "INSERT INTO queue (id, endpoint, data, server, maybe_sent, failed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_stmt* set_aside = prepare(
        "INSERT OR REPLACE INTO dead_letter (id, endpoint, data, server, reason, failed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    sqlite3_stmt* progress = prepare(
        "INSERT INTO progress (server, maybe_sent_up_to) VALUES (?1, ?2) ON CONFLICT (server) "
        "DO UPDATE SET maybe_sent_up_to = max(maybe_sent_up_to, excluded.maybe_sent_up_to)");
    sqlite3_stmt* sequence = prepare(
        "INSERT INTO sqlite_sequence (name, seq) SELECT 'queue', ?1 WHERE NOT EXISTS (SELECT 1 "
        "FROM sqlite_sequence WHERE name = 'queue')");
    sqlite3_stmt* sequence_up =
        prepare("UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'queue'");
    try {
      for (const auto& row : rows.waiting) {
        sqlite3_bind_int64(waiting, 1, row.id);
        bind_text(waiting, 2, row.endpoint);
        bind_text(waiting, 3, row.data);
        bind_text(waiting, 4, row.server.empty() ? owner_ : row.server);
        sqlite3_bind_int(waiting, 5, row.maybe_sent);
        if (row.failed_at) {
          bind_text(waiting, 6, *row.failed_at);
        } else {
          sqlite3_bind_null(waiting, 6);
        }
        run(waiting);
      }
      for (const auto& row : rows.set_aside) {
        sqlite3_bind_int64(set_aside, 1, row.id);
        bind_text(set_aside, 2, row.endpoint);
        bind_text(set_aside, 3, row.data);
        bind_text(set_aside, 4, row.server);
        bind_text(set_aside, 5, row.reason);
        bind_text(set_aside, 6, row.failed_at);
        run(set_aside);
      }
      auto notes = rows.progress;
      // What this run marked itself may not have reached the old file.
      notes.emplace_back(owner_, marked_up_to_);
      for (const auto& [server, up_to] : notes) {
        bind_text(progress, 1, server);
        sqlite3_bind_int64(progress, 2, up_to);
        run(progress);
      }
      for (sqlite3_stmt* statement : {sequence, sequence_up}) {
        sqlite3_bind_int64(statement, 1, rows.newest_id);
        run(statement);
      }
    } catch (...) {
      for (sqlite3_stmt* statement : {waiting, set_aside, progress, sequence, sequence_up}) {
        sqlite3_finalize(statement);
      }
      throw;
    }
    for (sqlite3_stmt* statement : {waiting, set_aside, progress, sequence, sequence_up}) {
      sqlite3_finalize(statement);
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  load_progress();
}

template <class Body>
auto PersistQueue::recovering(Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const QueueStoreError& error) {
    if (!is_broken_file(error.code())) throw;
    salvage(error);
  }
  return body();
}

PersistQueue::~PersistQueue() {
  try {
    std::lock_guard lock(mutex_);
    remove_done();
  } catch (const std::exception&) {
    // The done records come back at the next start marked as maybe sent, and are looked for
    // on the server before they are sent again.
  }
  close();
}

void PersistQueue::open() {
  mend_modes(path_);
  // Looked at before SQLite, which would open such a file for reading only and fail at the
  // first write, leaving a -shm as unwritable as the file.
  if (std::string text = read_only_text(path_); !text.empty()) {
    throw QueueStoreError(text, SQLITE_READONLY);
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  // SQLite takes UTF-8 names everywhere; on Windows a path's own text is UTF-16.
  const std::u8string name = path_.u8string();
  const int rc =
      sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    close();
    throw QueueStoreError(fmt::format("cannot open queue file {}: {}", path_.string(), message),
                          rc);
  }
  try {
    // Another process may hold the file briefly (a previous run still exiting).
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE IF NOT EXISTS queue ("
         "id INTEGER PRIMARY KEY AUTOINCREMENT, endpoint TEXT NOT NULL, data TEXT NOT NULL, "
         "server TEXT NOT NULL DEFAULT '')");
    // Files from older versions get the columns added since, with their defaults.
    const auto add_column_if_missing = [this](const std::string& column, const char* type) {
      sqlite3_stmt* probe = nullptr;
      const std::string select = "SELECT " + column + " FROM queue LIMIT 0";
      const bool found =
          sqlite3_prepare_v2(db_, select.c_str(), -1, &probe, nullptr) == SQLITE_OK;
      sqlite3_finalize(probe);
      if (!found) exec(("ALTER TABLE queue ADD COLUMN " + column + " " + type).c_str());
    };
    // Records from before records had owners keep ''.
    add_column_if_missing("server", "TEXT NOT NULL DEFAULT ''");
    // Records to be looked for on the server before they are sent (requests set aside
    // earlier and offered again).
    add_column_if_missing("maybe_sent", "INTEGER NOT NULL DEFAULT 0");
    // When a request offered again was first set aside, kept should it be set aside again.
    add_column_if_missing("failed_at", "TEXT");
    // How far each server's records may have been sent: done records leave the file in
    // batches, so after a crash the records up to here may be on the server already.
    exec("CREATE TABLE IF NOT EXISTS progress ("
         "server TEXT PRIMARY KEY, maybe_sent_up_to INTEGER NOT NULL) WITHOUT ROWID");
    exec("CREATE TABLE IF NOT EXISTS dead_letter ("
         "id INTEGER PRIMARY KEY, endpoint TEXT NOT NULL, data TEXT NOT NULL, "
         "server TEXT NOT NULL, reason TEXT NOT NULL, "
         "failed_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    if (!owner_.empty()) {
      // Looked for first: an update takes the write lock even when it changes nothing, and
      // another program may hold that lock while this one starts.
      sqlite3_stmt* unowned = prepare("SELECT EXISTS (SELECT 1 FROM queue WHERE server = '')");
      const int found = sqlite3_step(unowned);
      const bool any = found == SQLITE_ROW && sqlite3_column_int(unowned, 0) != 0;
      sqlite3_finalize(unowned);
      if (found != SQLITE_ROW) fail("looking for old records");
      if (any) {
        sqlite3_stmt* claim = prepare("UPDATE queue SET server = ?1 WHERE server = ''");
        bind_text(claim, 1, owner_);
        const int claimed = sqlite3_step(claim);
        sqlite3_finalize(claim);
        if (claimed != SQLITE_DONE) fail("claiming old records");
      }
    }
    put_ = prepare(
        "INSERT INTO queue (endpoint, data, server, maybe_sent) VALUES (?1, ?2, ?3, ?4)");
    read_ = prepare(
        "SELECT id, endpoint, data, maybe_sent FROM queue WHERE server = ?1 AND id > ?2 "
        "ORDER BY id "
        "LIMIT ?3");
    remove_ = prepare("DELETE FROM queue WHERE server = ?1 AND id <= ?2");
    size_ = prepare("SELECT COUNT(*) FROM queue WHERE server = ?1 AND id > ?2");
    any_ = prepare("SELECT 1 FROM queue WHERE server = ?1 AND id > ?2 LIMIT 1");
    progress_ = prepare(
        "INSERT INTO progress (server, maybe_sent_up_to) VALUES (?1, ?2) "
        "ON CONFLICT (server) DO UPDATE SET maybe_sent_up_to = excluded.maybe_sent_up_to");
    load_progress();
    // From here on nothing waits for another connection's lock (see the class comment).
    sqlite3_busy_timeout(db_, 0);
  } catch (...) {
    close();
    throw;
  }
}

void PersistQueue::load_progress() {
  sqlite3_stmt* sent = prepare("SELECT maybe_sent_up_to FROM progress WHERE server = ?1");
  bind_text(sent, 1, owner_);
  const int found = sqlite3_step(sent);
  if (found == SQLITE_ROW) {
    // Never lowered: a salvage during a run keeps what this run has marked.
    maybe_sent_up_to_ = std::max<std::int64_t>(maybe_sent_up_to_, sqlite3_column_int64(sent, 0));
  }
  sqlite3_finalize(sent);
  if (found != SQLITE_ROW && found != SQLITE_DONE) fail("reading progress");
  marked_up_to_ = std::max(marked_up_to_, maybe_sent_up_to_);
  load_newest();
}

void PersistQueue::load_newest() {
  sqlite3_stmt* newest = prepare("SELECT COALESCE(MAX(id), 0) FROM queue WHERE server = ?1");
  bind_text(newest, 1, owner_);
  const int rc = sqlite3_step(newest);
  if (rc == SQLITE_ROW) queued_up_to_ = sqlite3_column_int64(newest, 0);
  sqlite3_finalize(newest);
  if (rc != SQLITE_ROW) fail("reading the newest record");
}

void PersistQueue::close() {
  for (sqlite3_stmt* statement : {put_, read_, remove_, size_, any_, progress_}) {
    sqlite3_finalize(statement);
  }
  put_ = read_ = remove_ = size_ = any_ = progress_ = nullptr;
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

std::filesystem::path PersistQueue::move_aside_broken_file() {
  char stamp[32];
  const std::tm now = hl_core::platform::local_time(std::time(nullptr));
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &now);
  std::filesystem::path aside = path_;
  aside += fmt::format(".broken-{}", stamp);
  std::filesystem::rename(path_, aside);
  for (const char* companion : {"-wal", "-shm"}) {
    std::filesystem::path from = path_;
    from += companion;
    std::filesystem::path to = aside;
    to += companion;
    std::error_code ignored;
    if (std::filesystem::exists(from, ignored)) std::filesystem::rename(from, to, ignored);
  }
  return aside;
}

void PersistQueue::fail(const std::string& what) {
  throw QueueStoreError(
      fmt::format("queue file {}: {} failed: {}", path_.string(), what, sqlite3_errmsg(db_)),
      sqlite3_extended_errcode(db_));
}

void PersistQueue::exec(const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw QueueStoreError(fmt::format("queue file {}: {}", path_.string(), message), rc);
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

void PersistQueue::put_all(const std::vector<StoredRecord>& records,
                           std::chrono::milliseconds lock_wait, bool sent_next) {
  if (records.empty()) return;
  std::lock_guard lock(mutex_);
  return recovering([&] {
    sqlite3_busy_timeout(db_, static_cast<int>(lock_wait.count()));
    struct NoWait {
      sqlite3* db;
      ~NoWait() { sqlite3_busy_timeout(db, 0); }
    } no_wait{db_};
    exec("BEGIN IMMEDIATE");
    try {
      for (const auto& record : records) {
        sqlite3_reset(put_);
        bind_text(put_, 1, record.endpoint);
        bind_text(put_, 2, record.data);
        bind_text(put_, 3, owner_);
        sqlite3_bind_int(put_, 4,
                         record.sent_blind ? kSentBlind : (record.maybe_sent ? kMaybeSent : 0));
        const int rc = sqlite3_step(put_);
        sqlite3_reset(put_);
        if (rc != SQLITE_DONE) fail("put");
      }
      const std::int64_t newest = sqlite3_last_insert_rowid(db_);
      // Riding on this commit, the writes get() and task_done() would otherwise make apart.
      const bool removing = done_up_to_ > removed_up_to_;
      if (removing) {
        sqlite3_reset(remove_);
        bind_text(remove_, 1, owner_);
        sqlite3_bind_int64(remove_, 2, done_up_to_);
        const int rc = sqlite3_step(remove_);
        sqlite3_reset(remove_);
        if (rc != SQLITE_DONE) fail("task done");
      }
      // Only when these are next: the records of a backlog are noted batch by batch, so that
      // a crash during an outage does not send every one of them through a look-up.
      const bool marking = sent_next && ahead_.empty() && queued_up_to_ <= handed_out_up_to_;
      if (marking) {
        sqlite3_reset(progress_);
        bind_text(progress_, 1, owner_);
        sqlite3_bind_int64(progress_, 2, newest);
        const int rc = sqlite3_step(progress_);
        sqlite3_reset(progress_);
        if (rc != SQLITE_DONE) fail("marking records as maybe sent");
      }
      // With synchronous FULL the records are on disk when the commit returns.
      exec("COMMIT");
      queued_up_to_ = newest;
      if (removing) removed_up_to_ = done_up_to_;
      if (marking) marked_up_to_ = std::max(marked_up_to_, newest);
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  });
}

void PersistQueue::read_ahead() {
  // While a backlog drains, each batch takes the one before out of the file; otherwise the
  // next put does, so that a record sent at once costs no write of its own.
  if (backlog_) {
    try {
      remove_done();
    } catch (const QueueStoreError&) {
      // Left for later (a full disk, a lock); until then a new run gets them back marked as
      // maybe sent, which costs a look on the server and loses nothing.
    }
  }
  sqlite3_reset(read_);
  bind_text(read_, 1, owner_);
  sqlite3_bind_int64(read_, 2, read_up_to_);
  sqlite3_bind_int64(read_, 3, static_cast<sqlite3_int64>(kBatch));
  int rc;
  std::size_t read = 0;
  while ((rc = sqlite3_step(read_)) == SQLITE_ROW) {
    ++read;
    Row row{sqlite3_column_int64(read_, 0), {column_text(read_, 1), column_text(read_, 2)}};
    const int sent = sqlite3_column_int(read_, 3);
    row.record.maybe_sent = row.id <= maybe_sent_up_to_ || sent != 0;
    row.record.sent_blind = sent == kSentBlind;
    read_up_to_ = row.id;
    ahead_.push_back(std::move(row));
  }
  sqlite3_reset(read_);
  if (rc != SQLITE_DONE) fail("get");
  backlog_ = read == kBatch;
}

std::optional<StoredRecord> PersistQueue::get() {
  std::lock_guard lock(mutex_);
  return recovering([&]() -> std::optional<StoredRecord> {
    if (ahead_.empty()) read_ahead();
    if (ahead_.empty()) return std::nullopt;
    // A record leaves the file for sending only once the file says that it may have been sent:
    // should the mark fail (a full disk), the records stay read ahead and nothing is handed out,
    // so a delivered record can never come back unmarked and be sent again without a look.
    if (ahead_.front().id > marked_up_to_) {
      sqlite3_reset(progress_);
      bind_text(progress_, 1, owner_);
      sqlite3_bind_int64(progress_, 2, read_up_to_);
      write_unsynced(progress_, "marking records as maybe sent");
      marked_up_to_ = read_up_to_;
    }
    Row row = std::move(ahead_.front());
    ahead_.pop_front();
    handed_out_up_to_ = row.id;
    return std::move(row.record);
  });
}

void PersistQueue::task_done() {
  std::lock_guard lock(mutex_);
  // Only noted here: the rows leave the file with the next put, the next batch of a backlog,
  // or when the queue is closed.
  done_up_to_ = std::max(done_up_to_, handed_out_up_to_);
}

// Writes go to the log without waiting for the disk: a process killed right after still has
// them (the system holds the write); only a power loss could bring done records back.
void PersistQueue::write_unsynced(sqlite3_stmt* statement, const char* what) {
  exec("PRAGMA synchronous=NORMAL");
  const int rc = sqlite3_step(statement);
  // Read before the pragma below, which clears them.
  const std::string message = sqlite3_errmsg(db_);
  const int code = sqlite3_extended_errcode(db_);
  sqlite3_reset(statement);
  exec("PRAGMA synchronous=FULL");
  if (rc != SQLITE_DONE) {
    throw QueueStoreError(
        fmt::format("queue file {}: {} failed: {}", path_.string(), what, message), code);
  }
}

void PersistQueue::remove_done() {
  if (done_up_to_ <= removed_up_to_ || db_ == nullptr) return;
  sqlite3_reset(remove_);
  bind_text(remove_, 1, owner_);
  sqlite3_bind_int64(remove_, 2, done_up_to_);
  write_unsynced(remove_, "task done");
  removed_up_to_ = done_up_to_;
}

std::int64_t PersistQueue::move_rows(const char* copy_sql, const char* remove_sql,
                                     std::int64_t after, std::int64_t up_to,
                                     const std::string& text, const char* what) {
  exec("BEGIN IMMEDIATE");
  std::int64_t moved = 0;
  try {
    for (const char* sql : {copy_sql, remove_sql}) {
      sqlite3_stmt* statement = prepare(sql);
      bind_text(statement, 1, owner_);
      sqlite3_bind_int64(statement, 2, after);
      sqlite3_bind_int64(statement, 3, up_to);
      if (sqlite3_bind_parameter_count(statement) >= 4) bind_text(statement, 4, text);
      const int rc = sqlite3_step(statement);
      sqlite3_finalize(statement);
      if (rc != SQLITE_DONE) fail(what);
      if (sql == copy_sql) moved = sqlite3_changes(db_);
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return moved;
}

void PersistQueue::put_aside(const StoredRecord& record, const std::string& reason) {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    exec("BEGIN IMMEDIATE");
    try {
      // Through the queue table, so that it gets an id no other record ever had: set-aside
      // records keep their queue ids.
      sqlite3_reset(put_);
      bind_text(put_, 1, record.endpoint);
      bind_text(put_, 2, record.data);
      bind_text(put_, 3, owner_);
      sqlite3_bind_int(put_, 4, 0);
      const int rc = sqlite3_step(put_);
      sqlite3_reset(put_);
      if (rc != SQLITE_DONE) fail("set aside");
      const auto id = sqlite3_last_insert_rowid(db_);
      for (const char* sql :
           {"INSERT INTO dead_letter (id, endpoint, data, server, reason) SELECT id, endpoint, "
            "data, server, ?2 FROM queue WHERE id = ?1",
            "DELETE FROM queue WHERE id = ?1"}) {
        sqlite3_stmt* statement = prepare(sql);
        sqlite3_bind_int64(statement, 1, id);
        if (sqlite3_bind_parameter_count(statement) >= 2) bind_text(statement, 2, reason);
        const int step = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) fail("set aside");
      }
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  });
}

std::int64_t PersistQueue::requeue_set_aside(std::int64_t up_to) {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    const std::int64_t moved = move_rows(
        "INSERT INTO queue (endpoint, data, server, maybe_sent, failed_at) "
        "SELECT endpoint, data, server, 1, failed_at FROM dead_letter WHERE server = ?1 "
        "AND id > ?2 "
        "AND id <= ?3 ORDER BY id",
        "DELETE FROM dead_letter WHERE server = ?1 AND id > ?2 AND id <= ?3", 0, up_to, "",
        "offering set-aside requests again");
    load_newest();
    return moved;
  });
}

std::int64_t PersistQueue::count_of(const char* sql, const char* what, std::int64_t after,
                                    const std::string& prefix) {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    sqlite3_stmt* count = prepare(sql);
    bind_text(count, 1, owner_);
    sqlite3_bind_int64(count, 2, after);
    bind_text(count, 3, prefix);
    const int rc = sqlite3_step(count);
    const auto result = rc == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    if (rc != SQLITE_ROW) fail(what);
    return result;
  });
}

std::int64_t PersistQueue::set_aside_count() {
  return count_of("SELECT COUNT(*) FROM dead_letter WHERE server = ?1",
                  "counting set-aside requests");
}

std::int64_t PersistQueue::newest_set_aside() {
  return count_of("SELECT COALESCE(MAX(id), 0) FROM dead_letter WHERE server = ?1",
                  "counting set-aside requests");
}

std::int64_t PersistQueue::newest_id() {
  // Ids are never given twice (AUTOINCREMENT), so the newest one ever given stays here.
  return count_of("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'queue'), 0)",
                  "reading the newest id");
}

bool PersistQueue::queued_after(std::int64_t id, const std::string& prefix) {
  // Set aside since counts too: it was queued after.
  return count_of("SELECT EXISTS (SELECT 1 FROM queue WHERE server = ?1 AND id > ?2 AND "
                  "substr(endpoint, 1, length(?3)) = ?3) OR EXISTS (SELECT 1 FROM dead_letter "
                  "WHERE server = ?1 AND id > ?2 AND substr(endpoint, 1, length(?3)) = ?3)",
                  "looking for newer records", id, prefix) != 0;
}

void PersistQueue::mark_sent_blind() {
  std::lock_guard lock(mutex_);
  if (handed_out_up_to_ <= done_up_to_) return;
  sqlite3_stmt* mark =
      prepare("UPDATE queue SET maybe_sent = ?4 WHERE server = ?1 AND id > ?2 AND id <= ?3");
  bind_text(mark, 1, owner_);
  sqlite3_bind_int64(mark, 2, done_up_to_);
  sqlite3_bind_int64(mark, 3, handed_out_up_to_);
  sqlite3_bind_int(mark, 4, kSentBlind);
  const int rc = sqlite3_step(mark);
  sqlite3_finalize(mark);
  if (rc != SQLITE_DONE) fail("marking a record as sent without a look-up");
}

void PersistQueue::set_aside(const std::string& reason) {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    if (handed_out_up_to_ <= done_up_to_) return;
    move_rows(
        "INSERT OR REPLACE INTO dead_letter (id, endpoint, data, server, reason, failed_at) "
        "SELECT id, endpoint, data, server, ?4, COALESCE(failed_at, CURRENT_TIMESTAMP) "
        "FROM queue WHERE server = ?1 AND id > ?2 "
        "AND id <= ?3",
        "DELETE FROM queue WHERE server = ?1 AND id > ?2 AND id <= ?3", done_up_to_,
        handed_out_up_to_, reason, "set aside");
    done_up_to_ = handed_out_up_to_;
  });
}

std::int64_t PersistQueue::size() {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    sqlite3_reset(size_);
    bind_text(size_, 1, owner_);
    sqlite3_bind_int64(size_, 2, handed_out_up_to_);
    if (sqlite3_step(size_) != SQLITE_ROW) fail("size");
    const auto count = sqlite3_column_int64(size_, 0);
    sqlite3_reset(size_);
    return count;
  });
}

bool PersistQueue::empty() {
  std::lock_guard lock(mutex_);
  return recovering([&] {
    if (!ahead_.empty()) return false;
    sqlite3_reset(any_);
    bind_text(any_, 1, owner_);
    sqlite3_bind_int64(any_, 2, handed_out_up_to_);
    const int rc = sqlite3_step(any_);
    sqlite3_reset(any_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("size");
    return rc == SQLITE_DONE;
  });
}

}  // namespace hl_client
