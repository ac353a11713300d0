#include "hl_client/persist_queue.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "hl_client/client.hpp"
#include "testsupport/child.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;
using hl_core::Json;

// Builds the path without creating anything; opening a queue makes the file. The tests use
// different names, so none finds records left by another.
fs::path queue_file(const char* name) { return hl_testsupport::temp_home() / name; }

// The number starts at offset 6 of the data, as in {"n": 12}, and the batch test reads it back
// with substr(6).
StoredRecord record(int n) { return {"buckets/b/heartbeat?pulsetime=5.1", "{\"n\": " + std::to_string(n) + "}"}; }

// Takes records without calling task_done(), so they stay in the file until the caller marks them
// done.
std::vector<std::string> drain(PersistQueue& queue) {
  std::vector<std::string> data;
  while (auto next = queue.get()) data.push_back(next->data);
  return data;
}

TEST(PersistQueue, FirstInFirstOutWithSizeAndTaskDone) {
  PersistQueue queue(queue_file("fifo.sqlite"));
  EXPECT_EQ(queue.get(), std::nullopt);
  for (int n = 1; n <= 3; ++n) queue.put(record(n));
  EXPECT_EQ(queue.size(), 3);
  // Taken but not yet done: size() counts records not handed out, so it falls from 3 to 2 here
  // already.
  const auto first = queue.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->endpoint, "buckets/b/heartbeat?pulsetime=5.1");
  EXPECT_EQ(first->data, "{\"n\": 1}");
  EXPECT_EQ(queue.size(), 2);
  queue.task_done();
  EXPECT_EQ(queue.get()->data, "{\"n\": 2}");
  // Added while record 3 still waits, to show that a late record lines up behind those stored
  // earlier.
  queue.put(record(4));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"{\"n\": 3}", "{\"n\": 4}"}));
  EXPECT_EQ(queue.size(), 0);
}

TEST(PersistQueue, UnfinishedRecordsComeBackAfterReopen) {
  const auto path = queue_file("reopen.sqlite");
  {
    PersistQueue queue(path);
    for (int n = 1; n <= 4; ++n) queue.put(record(n));
    queue.get();
    queue.task_done();  // record 1 is gone for good
    queue.get();        // record 2 handed out but never done
  }
  PersistQueue queue(path);
  // Three, because record 2 was handed out without being done and so counts as waiting again,
  // together with 3 and 4.
  EXPECT_EQ(queue.size(), 3);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"{\"n\": 2}", "{\"n\": 3}", "{\"n\": 4}"}));
}

// Runs in a process of its own. The flush matters because stdout to a pipe is buffered, and the
// long sleep keeps the queue open so that its destructor cannot remove the done records before the
// kill.
HL_TEST_CHILD(queue_killed_in_flight) {
  PersistQueue queue(args.at(0));
  for (int n = 1; n <= 50; ++n) queue.put(record(n));
  queue.get();
  queue.get();
  queue.task_done();  // 1 and 2 done
  queue.get();        // 3 in flight when killed
  std::puts("ready");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(PersistQueue, SurvivesKillBetweenPutAndTaskDone) {
  const auto path = queue_file("killed.sqlite");
  const auto child = hl_testsupport::start_child("queue_killed_in_flight", {path.string()});
  // Once this line arrives, all 50 puts and the three gets have finished, so the kill hits a known
  // state.
  ASSERT_EQ(child->read_line(std::chrono::seconds(30)), "ready");
  ASSERT_EQ(child->stop(SIGKILL).signal, SIGKILL);

  // Nothing is lost; what the killed run may have sent comes back marked so, the rest not.
  PersistQueue queue(path);
  std::vector<StoredRecord> left;
  while (auto next = queue.get()) left.push_back(*next);
  // Records 3 to 50 must survive, which makes 48. Records 1 and 2 were done, but their removal
  // waits for the next batch or a close, so up to 50 may return.
  ASSERT_GE(left.size(), 48u);
  ASSERT_LE(left.size(), 50u);
  EXPECT_EQ(left.back().data, record(50).data);
  // Number of the oldest survivor: 50 left start at record 1, 48 left start at record 3.
  const std::size_t first = 51 - left.size();
  for (std::size_t k = 0; k < left.size(); ++k) {
    EXPECT_EQ(left[k].data, record(int(first + k)).data);
    EXPECT_TRUE(left[k].maybe_sent) << k;  // the whole batch read ahead by the killed run
  }
}

TEST(PersistQueue, DoneRecordsLeaveInBatchesAndComeBackOnlyMarked) {
  const auto path = queue_file("batches.sqlite");
  auto queue = std::make_unique<PersistQueue>(path);
  for (int n = 1; n <= 250; ++n) queue->put(record(n));
  // What a run starting now would get, if this one were killed now.
  const auto next_run = [&] {
    // A second queue on the file while the first is still open. It marks nothing done, so closing
    // it takes no records out.
    PersistQueue reader(path);
    std::vector<std::pair<int, bool>> left;  // record number, maybe sent
    while (auto next = reader.get()) {
      left.emplace_back(std::stoi(next->data.substr(6)), next->maybe_sent);
    }
    return left;
  };
  // The 101st get() needs a new batch, and records 1 to 100 leave the file with that read. Records
  // 101 to 150 are done but still stored.
  for (int n = 1; n <= 150; ++n) {
    queue->get();
    queue->task_done();
  }
  // Batch 1..100 is gone; 101..200 read ahead (maybe sent, 101..150 done), 201.. untouched.
  auto left = next_run();
  ASSERT_EQ(left.size(), 150u);
  EXPECT_EQ(left.front(), std::make_pair(101, true));
  // Index k holds record 101 + k, so 99 is the end of the batch read ahead and 100 the first
  // record past it.
  EXPECT_EQ(left[99], std::make_pair(200, true));
  EXPECT_EQ(left[100], std::make_pair(201, false));
  // A queue closed normally removes what is done.
  queue.reset();
  left = next_run();
  ASSERT_EQ(left.size(), 100u);
  EXPECT_EQ(left.front().first, 151);
}

TEST(PersistQueue, EachServerSeesItsOwnRecordsAndOldRecordsGoToTheFirst) {
  const auto path = queue_file("owners.sqlite");
  {
    // A file from before records had owners.
    PersistQueue setup(path);
    setup.put(record(1));
  }
  // The order of opening matters: a comes first and takes over record 1, which b then no longer
  // finds.
  PersistQueue a(path, "http://127.0.0.1:5600");
  PersistQueue b(path, "http://127.0.0.1:5601");
  a.put(record(2));
  b.put(record(3));
  a.put(record(4));
  EXPECT_EQ(a.size(), 3);
  EXPECT_EQ(b.size(), 1);
  EXPECT_EQ(drain(b), (std::vector<std::string>{record(3).data}));
  // Record 3 has a higher id than a's records 1 and 2, which are still waiting; marking it done
  // must not take those along.
  b.task_done();
  EXPECT_EQ(drain(a), (std::vector<std::string>{record(1).data, record(2).data, record(4).data}));
  a.task_done();
  EXPECT_TRUE(a.empty());
  EXPECT_TRUE(b.empty());
}

TEST(PersistQueue, SetAsideKeepsTheRecordOutOfTheWayUntilItIsOfferedAgain) {
  const auto path = queue_file("dead.sqlite");
  {
    PersistQueue queue(path, "s");
    for (int n = 1; n <= 3; ++n) queue.put(record(n));
    // set_aside() moves records that are handed out and not done, so the record has to be taken
    // first.
    queue.get();
    queue.set_aside("refused");
    EXPECT_EQ(queue.set_aside_count(), 1);
    EXPECT_EQ(queue.get()->data, record(2).data);
    queue.task_done();
  }
  PersistQueue reopened(path, "s");
  EXPECT_EQ(reopened.set_aside_count(), 1);
  PersistQueue other_server(path, "t");
  EXPECT_EQ(other_server.set_aside_count(), 0);
  // The id is valid for owner s, yet owner t moves nothing, since requeueing is limited to the
  // caller's own records.
  EXPECT_EQ(other_server.requeue_set_aside(reopened.newest_set_aside()), 0);
  EXPECT_EQ(reopened.requeue_set_aside(reopened.newest_set_aside()), 1);
  EXPECT_EQ(reopened.set_aside_count(), 0);
  // After what waited, and to be looked for on the server before it is sent.
  const auto third = reopened.get();
  EXPECT_EQ(third->data, record(3).data);
  const auto first = reopened.get();
  EXPECT_EQ(first->data, record(1).data);
  EXPECT_TRUE(first->maybe_sent);
}

// A request offered again and refused again keeps the time it was first set aside, and one
// that never was in the file (held in memory through a full disk) can be set aside too.
TEST(PersistQueue, SetAsideRecordsKeepTheTimeOfTheirFirstFailure) {
  const auto path = queue_file("first-failure.sqlite");
  // Reads the table over its own connection, because the queue offers counts and ids of set-aside
  // records but not their times. The column text is copied into strings, as SQLite's pointers last
  // only until the next step.
  const auto failed_at = [&] {
    sqlite3* db = nullptr;
    sqlite3_open(path.string().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT data, failed_at FROM dead_letter ORDER BY id", -1, &select,
                       nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return rows;
  };
  PersistQueue queue(path, "s");
  queue.put(record(1));
  queue.get();
  queue.set_aside("refused");
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.string().c_str(), &db);
    // Gives the record a known past time; two set-asides within one second could otherwise carry
    // equal times and prove nothing.
    sqlite3_exec(db, "UPDATE dead_letter SET failed_at = '2026-01-02 03:04:05'", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  ASSERT_EQ(queue.requeue_set_aside(queue.newest_set_aside()), 1);
  queue.get();
  queue.set_aside("refused again");
  queue.put_aside(record(2), "refused while held in memory");
  const auto rows = failed_at();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_pair(record(1).data, std::string("2026-01-02 03:04:05")));
  // Record 2 gets its time during this run, so just its data is compared.
  EXPECT_EQ(rows[1].first, record(2).data);
  EXPECT_EQ(queue.set_aside_count(), 2);
  EXPECT_TRUE(queue.empty());
}

// The mark of a record sent once without a look-up's answer: kept across runs, written with a
// record held in memory, and a value older versions read as maybe sent.
TEST(PersistQueue, SentBlindMarkOutlastsTheRunAndReadsAsMaybeSentToOlderVersions) {
  const auto path = queue_file("sent-blind.sqlite");
  {
    PersistQueue queue(path, "s");
    for (int n = 1; n <= 2; ++n) queue.put(record(n));
    StoredRecord held = record(3);
    held.sent_blind = true;  // sent from memory, then written: its send was not forced
    queue.put(held);
    ASSERT_EQ(queue.get()->data, record(1).data);
    queue.mark_sent_blind();  // record 1 out, never done
  }
  {
    sqlite3* db = nullptr;
    sqlite3_open(path.string().c_str(), &db);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT maybe_sent FROM queue ORDER BY id", -1, &select, nullptr);
    std::vector<int> values;
    while (sqlite3_step(select) == SQLITE_ROW) values.push_back(sqlite3_column_int(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    EXPECT_EQ(values, (std::vector<int>{2, 0, 2}));
  }
  PersistQueue reopened(path, "s");
  std::vector<std::pair<bool, bool>> left;  // maybe sent, sent blind
  while (auto next = reopened.get()) left.emplace_back(next->maybe_sent, next->sent_blind);
  EXPECT_EQ(left, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {true, true}}));
  reopened.task_done();
  reopened.mark_sent_blind();  // nothing out: nothing to mark
}

// Another program holding the file's write lock (as `sqlite3` with BEGIN IMMEDIATE does): the
// file opens, reads go on, and every write fails at once, saying so, rather than waiting.
TEST(PersistQueue, AnotherConnectionsLockFailsWritesAtOnceAndReadsGoOn) {
  const auto path = queue_file("locked.sqlite");
  {
    PersistQueue setup(path, "s");
    setup.put(record(1));
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.string().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  PersistQueue queue(path, "s");
  EXPECT_EQ(queue.size(), 1);
  const auto locked = [](auto&& write) {
    try {
      write();
    } catch (const QueueStoreError& error) {
      return error.locked();
    }
    return false;
  };
  EXPECT_TRUE(locked([&] { queue.put(record(2)); }));
  // Handing record 1 out needs a note in the file: nothing is handed out without it.
  EXPECT_TRUE(locked([&] { queue.get(); }));
  EXPECT_EQ(queue.size(), 1);
  EXPECT_TRUE(locked([&] { queue.put_aside(record(3), "refused"); }));
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(queue.get()->data, record(1).data);
  queue.put(record(2));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{record(2).data}));
  EXPECT_EQ(queue.set_aside_count(), 0);
}

TEST(PersistQueue, BrokenFileIsMovedAsideAndANewOneStarted) {
  const auto path = queue_file("broken.sqlite");
  // These bytes lack SQLite's file header. The temporary stream closes at the end of the
  // statement, so they are written before the queue opens the file.
  std::ofstream(path) << std::string(8192, 'x');
  // Must exist before the queue, whose constructor logs the move.
  hl_testsupport::LogCapture log;
  PersistQueue queue(path, "s");
  queue.put(record(1));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{record(1).data}));
  fs::path aside;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    if (entry.path().filename().string().rfind("broken.sqlite.broken-", 0) == 0) aside = entry;
  }
  ASSERT_FALSE(aside.empty());
  // The unchanged size shows that the old file was moved whole, not cut or overwritten.
  EXPECT_EQ(fs::file_size(aside), 8192u);
  EXPECT_EQ(log.count("[ERROR]: The queue file " + path.string() + " cannot be read ("), 1);
  EXPECT_EQ(log.count("moved it to " + aside.string() + " and started a new one"), 1);
}

TEST(PersistQueue, BadFileIsAClearError) {
  // SQLite creates a missing file but not a missing directory, so opening fails and the
  // constructor throws.
  EXPECT_THROW(PersistQueue(hl_testsupport::temp_home() / "no-such-dir" / "q.sqlite"),
               QueueStoreError);
}

TEST(RequestQueue, StoresHeartbeatsAndInsertsOnlyAndNamesItsFile) {
  HourloomClient client("hl-watcher-afk", true, "127.0.0.1", "1");
  RequestQueue& queue = client.request_queue();
  EXPECT_EQ(queue.path().filename(), "hl-watcher-afk-testing.v1.sqlite");
  for (const char* endpoint : {"buckets/b/events/3", "buckets/b/events?x=1", "buckets/b",
                               "buckets/b/export", "query/"}) {
    EXPECT_THROW(queue.add_request(endpoint, Json::object()), std::invalid_argument) << endpoint;
  }
  // Here the endpoint is acceptable and the body is at fault: an array where an object is needed.
  EXPECT_THROW(queue.add_request("buckets/b/heartbeat?pulsetime=1", Json::array()),
               std::invalid_argument);
  EXPECT_EQ(queue.size(), 0);
  queue.add_request("buckets/b/heartbeat?pulsetime=1", Json{{"data", {{"k", "\u00e9"}}}});
  EXPECT_EQ(queue.size(), 1);
  // Registering the same bucket twice keeps two entries; they are not merged.
  queue.register_bucket("b", "t");
  queue.register_bucket("b", "t");
  ASSERT_EQ(queue.registered_buckets().size(), 2u);
  EXPECT_EQ(queue.registered_buckets()[0].id, "b");

  // The owner must match the client's server address, or this queue would not see the request.
  PersistQueue reopened(queue.path(), "http://127.0.0.1:1");
  EXPECT_EQ(reopened.get()->data, R"({"data": {"k": "\u00e9"}})");
}

}  // namespace
}  // namespace hl_client
