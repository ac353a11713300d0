// Queue files with damaged pages: what can still be read is carried into the new file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "hl_client/client.hpp"
#include "hl_client/persist_queue.hpp"
#include "hl_client/request_queue.hpp"
#include "testsupport/events.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_home.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/wait.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::int64_t, std::string>>;

constexpr int kPage = 4096;

// Long enough that a few hundred rows spread over a few dozen pages.
std::string payload(int n) {
  return "{\"n\": " + std::to_string(n) + ", \"pad\": \"" + std::string(150, 'a' + n % 26) + "\"}";
}

struct Db {
  explicit Db(const fs::path& path, int flags = SQLITE_OPEN_READWRITE) {
    sqlite3_open_v2(path.string().c_str(), &db, flags, nullptr);
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

// Every row of `table` in id order, as a healthy file reads it.
Rows all_rows(const fs::path& path, const char* table) {
  Db file(path);
  sqlite3_stmt* select = nullptr;
  const std::string sql = std::string("SELECT id, data FROM ") + table + " ORDER BY id";
  EXPECT_EQ(sqlite3_prepare_v2(file.db, sql.c_str(), -1, &select, nullptr), SQLITE_OK);
  Rows rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    rows.emplace_back(sqlite3_column_int64(select, 0),
                      reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
  }
  sqlite3_finalize(select);
  return rows;
}

// The rows of `known` that a damaged file still gives when asked for each by its id.
Rows readable_by_id(const fs::path& path, const char* table, const Rows& known) {
  Db file(path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* select = nullptr;
  const std::string sql = std::string("SELECT data FROM ") + table + " WHERE id = ?1";
  if (sqlite3_prepare_v2(file.db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) return {};
  Rows rows;
  for (const auto& [id, data] : known) {
    sqlite3_reset(select);
    sqlite3_bind_int64(select, 1, id);
    if (sqlite3_step(select) == SQLITE_ROW &&
        reinterpret_cast<const char*>(sqlite3_column_text(select, 0)) == data) {
      rows.emplace_back(id, data);
    }
  }
  sqlite3_finalize(select);
  return rows;
}

// A file of `set_aside` requests in dead_letter, then `waiting` ones, some of them done.
void fill(const fs::path& path, int set_aside, int waiting) {
  PersistQueue queue(path, "s");
  int n = 0;
  for (; n < set_aside; ++n) {
    queue.put({"buckets/b/heartbeat?pulsetime=0", payload(n)});
    queue.get();
    queue.set_aside("refused");
  }
  for (int i = 0; i < 20 + waiting; ++i)
    queue.put({"buckets/b/heartbeat?pulsetime=0", payload(n++)});
  for (int i = 0; i < 20; ++i) queue.get();
  queue.task_done();
  queue.get();  // handed out and not done: comes back
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The pages of the b-tree under `root`, from the file's own layout (Windows builds of SQLite have
// no dbstat table to ask).
std::vector<int> tree_pages(const fs::path& path, int root) {
  std::ifstream in(path, std::ios::binary);
  std::vector<int> pages;
  std::vector<int> to_visit = {root};
  while (!to_visit.empty()) {
    const int page = to_visit.back();
    to_visit.pop_back();
    pages.push_back(page);
    std::string bytes(kPage, '\0');
    in.seekg(static_cast<std::streamoff>(page - 1) * kPage);
    in.read(bytes.data(), kPage);
    const std::size_t header = page == 1 ? 100 : 0;
    const auto type = static_cast<unsigned char>(bytes[header]);
    if (type != 0x05 && type != 0x02) continue;  // a leaf
    to_visit.push_back(static_cast<int>(big_endian(bytes, header + 8, 4)));
    const auto cells = big_endian(bytes, header + 3, 2);
    for (std::uint32_t cell = 0; cell < cells; ++cell) {
      const auto at = big_endian(bytes, header + 12 + 2 * cell, 2);
      to_visit.push_back(static_cast<int>(big_endian(bytes, at, 4)));
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

// Moves everything into the main file, then overwrites one page of `table` (page 1 when it is
// the schema; "queue_root" is the queue table's root) chosen by `seed` with garbage. Returns
// the page.
int damage(const fs::path& path, const std::string& table, unsigned seed) {
  int root = 0;
  {
    Db file(path);
    sqlite3_exec(file.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(file.db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1", -1, &select,
                       nullptr);
    const std::string name = table == "queue_root" ? "queue" : table;
    sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) == SQLITE_ROW) root = sqlite3_column_int(select, 0);
    sqlite3_finalize(select);
  }
  std::vector<int> pages = {1};
  if (table == "queue_root") pages = {root};
  if (table != "queue_root" && table != "sqlite_schema") pages = tree_pages(path, root);
  EXPECT_NE(pages.front(), 0) << table;
  std::mt19937 random(seed);
  const int page = pages[random() % pages.size()];
  std::string garbage(kPage, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(page - 1) * kPage);
  out.write(garbage.data(), kPage);
  return page;
}

fs::path aside_of(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    const auto name = entry.path().filename().string();
    if (name.rfind(path.filename().string() + ".broken-", 0) == 0 &&
        name.find("-wal") == std::string::npos && name.find("-shm") == std::string::npos) {
      return entry.path();
    }
  }
  return {};
}

// The estimate the ERROR gives: ids of `known` between the first and last readable that were
// not read.
std::int64_t missing_between(const Rows& known, const Rows& readable) {
  if (readable.empty()) return 0;
  std::int64_t between = 0;
  for (const auto& [id, data] : known) {
    if (id >= readable.front().first && id <= readable.back().first) ++between;
  }
  return between - static_cast<std::int64_t>(readable.size());
}

struct DamageCase {
  const char* name;
  const char* table;
  unsigned seed;
};

void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }

class DamagedQueueFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedQueueFile, OpensWithEveryReadableRowInOrderAndSaysWhatWasLost) {
  const DamageCase& row = GetParam();
  const fs::path path = hl_testsupport::temp_home() / (std::string(row.name) + ".sqlite");
  fill(path, 120, 300);
  const Rows waiting = all_rows(path, "queue");
  const Rows set_aside = all_rows(path, "dead_letter");
  ASSERT_EQ(waiting.size(), 300u);
  ASSERT_EQ(set_aside.size(), 120u);
  std::int64_t marked_up_to = 0;
  {
    Db file(path);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(file.db, "SELECT maybe_sent_up_to FROM progress WHERE server = 's'", -1,
                       &select, nullptr);
    if (sqlite3_step(select) == SQLITE_ROW) marked_up_to = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
  }
  ASSERT_GT(marked_up_to, waiting.front().first);
  ASSERT_LT(marked_up_to, waiting.back().first);
  const int page = damage(path, row.table, row.seed);
  const Rows waiting_readable = readable_by_id(path, "queue", waiting);
  const Rows set_aside_readable = readable_by_id(path, "dead_letter", set_aside);

  hl_testsupport::LogCapture log;
  std::unique_ptr<PersistQueue> queue;
  ASSERT_NO_THROW(queue = std::make_unique<PersistQueue>(path, "s"));
  EXPECT_GE(queue->set_aside_count(), 0);
  const fs::path aside = aside_of(path);
  ASSERT_FALSE(aside.empty());
  SCOPED_TRACE(fmt::format("page {}: {} of {} waiting and {} of {} set-aside rows readable", page,
                           waiting_readable.size(), waiting.size(), set_aside_readable.size(),
                           set_aside.size()));
  std::cout << "[ salvage  ] " << row.name << ": page " << page << ", waiting saved "
            << queue->size() << " of " << waiting_readable.size() << " readable (of "
            << waiting.size() << "), set aside saved " << queue->set_aside_count() << " of "
            << set_aside_readable.size() << " readable (of " << set_aside.size() << ")\n";

  EXPECT_EQ(log.count("[ERROR]: The queue file " + path.string() + " cannot be read ("), 1);
  EXPECT_EQ(log.count(fmt::format("moved it to {} and started a new one; saved {} of its "
                                  "requests, lost {}",
                                  aside.string(), waiting_readable.size(),
                                  waiting_readable.empty() ? std::string("an unknown number")
                                                           : std::to_string(missing_between(
                                                                 waiting, waiting_readable)))),
            1)
      << testing::PrintToString(log.lines());
  EXPECT_EQ(log.count(fmt::format("and {} set-aside requests", set_aside_readable.size())), 1);

  EXPECT_EQ(all_rows(path, "queue"), waiting_readable);
  EXPECT_EQ(all_rows(path, "dead_letter"), set_aside_readable);
  EXPECT_EQ(queue->set_aside_count(), static_cast<std::int64_t>(set_aside_readable.size()));
  // Ids keep going from where the old file was.
  const auto newest = std::max(waiting.back().first, set_aside.back().first);
  EXPECT_GE(queue->newest_id(), waiting_readable.empty() ? 0 : waiting_readable.back().first);
  queue->put({"buckets/b/heartbeat?pulsetime=0", "{\"after\": true}"});
  if (!waiting_readable.empty()) {
    EXPECT_GT(queue->newest_id(), newest);
  }

  std::vector<StoredRecord> drained;
  while (auto next = queue->get()) {
    drained.push_back(*next);
    queue->task_done();
  }
  ASSERT_EQ(drained.size(), waiting_readable.size() + 1);
  // Without the note of how far records went, every salvaged one may have been sent.
  const bool marks_lost = row.table == std::string("progress");
  for (std::size_t i = 0; i < waiting_readable.size(); ++i) {
    EXPECT_EQ(drained[i].data, waiting_readable[i].second) << i;
    EXPECT_EQ(drained[i].maybe_sent, marks_lost || waiting_readable[i].first <= marked_up_to) << i;
  }
  EXPECT_FALSE(drained.back().maybe_sent);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedQueueFile,
                         ::testing::Values(DamageCase{"queue_a", "queue", 1},
                                           DamageCase{"queue_b", "queue", 7},
                                           DamageCase{"queue_c", "queue", 23},
                                           DamageCase{"queue_d", "queue", 91},
                                           DamageCase{"dead_letter_a", "dead_letter", 3},
                                           DamageCase{"dead_letter_b", "dead_letter", 12},
                                           DamageCase{"dead_letter_c", "dead_letter", 46},
                                           DamageCase{"queue_root", "queue_root", 2},
                                           DamageCase{"progress", "progress", 8},
                                           DamageCase{"schema", "sqlite_schema", 5}),
                         [](const ::testing::TestParamInfo<DamageCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(DamagedQueueFile, ADamageMetWhileRunningIsSalvagedAndNothingThrows) {
  const fs::path path = hl_testsupport::temp_home() / "running.sqlite";
  fill(path, 120, 300);
  const Rows waiting = all_rows(path, "queue");
  PersistQueue queue(path, "s");
  const Rows set_aside = all_rows(path, "dead_letter");
  damage(path, "dead_letter", 4);
  const Rows set_aside_readable = readable_by_id(path, "dead_letter", set_aside);
  ASSERT_LT(set_aside_readable.size(), set_aside.size());
  {
    // A write by another connection makes the open one drop the pages it holds in memory.
    Db other(path);
    sqlite3_exec(other.db, "CREATE TABLE touched (x)", nullptr, nullptr, nullptr);
  }
  hl_testsupport::LogCapture log;
  std::int64_t count = -1;
  EXPECT_NO_THROW(count = queue.set_aside_count());
  EXPECT_EQ(count, static_cast<std::int64_t>(set_aside_readable.size()));
  EXPECT_EQ(log.count("[ERROR]: The queue file " + path.string() + " cannot be read ("), 1);
  std::size_t drained = 0;
  while (queue.get()) ++drained;
  EXPECT_EQ(drained, waiting.size());
}

TEST(DamagedQueueFile, ADamageMetByAReadAheadIsSalvagedAndTheRestFollows) {
  const fs::path path = hl_testsupport::temp_home() / "running_reads.sqlite";
  fill(path, 0, 300);
  const Rows waiting = all_rows(path, "queue");
  PersistQueue queue(path, "s");
  std::vector<std::string> drained = {queue.get()->data};  // the first batch is read ahead
  damage(path, "queue", 5);
  Rows expected(waiting.begin(), waiting.begin() + PersistQueue::kBatch);
  const Rows rest(waiting.begin() + PersistQueue::kBatch, waiting.end());
  for (const auto& row : readable_by_id(path, "queue", rest)) expected.push_back(row);
  ASSERT_LT(expected.size(), waiting.size());
  {
    Db other(path);
    sqlite3_exec(other.db, "CREATE TABLE touched (x)", nullptr, nullptr, nullptr);
  }
  hl_testsupport::LogCapture log;
  ASSERT_NO_THROW({
    while (auto next = queue.get()) {
      drained.push_back(next->data);
      queue.task_done();
    }
  });
  EXPECT_EQ(log.count("[ERROR]: The queue file " + path.string() + " cannot be read ("), 1);
  ASSERT_EQ(drained.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(drained[i], expected[i].second) << i;
}

TEST(DamagedQueueFile, SalvagedRequestsReachTheServerOnceEach) {
  hl_testsupport::TestServer server;
  const std::string port = std::to_string(server.port());
  const fs::path path = RequestQueue::queue_path("salvaged", true);
  Rows known;
  {
    HourloomClient direct("direct", true, "127.0.0.1", port);
    direct.create_bucket("s", "t");
    PersistQueue queue(path, "http://127.0.0.1:" + port);
    for (int n = 0; n < 300; ++n) {
      // Alternating data, so that no two merge.
      const auto event = hl_testsupport::span_event(n * 10, n * 10 + 10, n % 2 ? "A" : "B");
      queue.put({HourloomClient::heartbeat_endpoint("s", 0), event.to_json_str()});
    }
  }
  known = all_rows(path, "queue");
  damage(path, "queue", 7);
  const Rows readable = readable_by_id(path, "queue", known);
  ASSERT_LT(readable.size(), known.size());
  ASSERT_GT(readable.size(), 0u);

  HourloomClient client("salvaged", true, "127.0.0.1", port);
  client.connect();
  ASSERT_TRUE(hl_testsupport::eventually([&] { return client.request_queue().idle(); }));
  std::vector<std::string> sent = hl_testsupport::describe(client.get_events("s"));
  std::vector<std::string> wanted;
  for (const auto& [id, data] : readable) {
    wanted.push_back(
        hl_testsupport::describe(hl_core::Event::from_json_dict(hl_core::Json::parse(data))));
  }
  std::sort(sent.begin(), sent.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(sent, wanted);
  client.disconnect();
}

}  // namespace
}  // namespace hl_client
