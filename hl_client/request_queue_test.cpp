// Queued heartbeats and the sender thread against a real stand-in server and queue file.
#include "hl_client/request_queue.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_core/dirs.hpp"
#include "testsupport/events.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/process.hpp"
#include "testsupport/temp_home.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/wait.hpp"

namespace hl_client {
namespace {

using namespace std::chrono_literals;
using hl_core::Event;
using hl_core::Json;
using hl_testsupport::describe;
using hl_testsupport::eventually;
using hl_testsupport::LogCapture;
using hl_testsupport::TestServer;
using Strings = std::vector<std::string>;

// Builds an event from a start and a length in seconds, so the tables below read as offsets.
// Offset 0 is 2024-03-01T00:00:00 UTC, as the logged JSON in StatusHandling shows, and the label
// ends up in the event's data under "v".
Event beat(double from, double length, const char* label) {
  return hl_testsupport::span_event(from, from + length, label);
}

// "pulsetime=P [from,to]label" for every request of a server in the queue file, oldest first.
Strings queued(const std::filesystem::path& path, const std::string& server) {
  PersistQueue queue(path, server);  // a cursor of its own: reading hands nothing out for good
  Strings out;
  while (auto record = queue.get()) {
    // Expects heartbeat endpoints: an insert has no "pulsetime=" in its query, `find` would give
    // npos and `substr` would throw std::out_of_range. Tests that queue inserts check the server's
    // events instead.
    const auto at = record->endpoint.find("pulsetime=");
    out.push_back(record->endpoint.substr(at) + " " +
                  describe(Event::from_json_dict(Json::parse(record->data))));
  }
  return out;
}

// Opens the client's queue file a second time, beside the client's own connection. Requests held
// in memory, pending heartbeats and a request in flight do not show up here.
Strings queued(HourloomClient& client) {
  return queued(client.request_queue().path(), client.server_address());
}

// The arguments of one `heartbeat` call on bucket "b". An empty `commit_interval` is passed on as
// empty, which is not the same input as the explicit 0 one row of the table tests.
struct Call {
  Event event;
  Pulsetime pulsetime;
  std::optional<double> commit_interval = std::nullopt;
};

// Heartbeats of 5 s from 0 to `end` seconds with the same data.
std::vector<Call> stretch(int end, double interval = 10) {
  // `end` is exclusive for starts: stretch(20) gives [0,5], [5,10], [10,15] and [15,20], so the
  // last heartbeat ends at `end` when that is a multiple of 5. Each one begins where the one
  // before ended, well within the pulsetime of 5.1 s.
  std::vector<Call> calls;
  for (int from = 0; from < end; from += 5) calls.push_back({beat(from, 5, "A"), 5.1, interval});
  return calls;
}

TEST(QueuedHeartbeat, CommitRules) {
  const struct {
    const char* name;
    std::vector<Call> calls;
    Strings expected_queue;
    std::string expected_pending;
    std::string expected_noted = "";
    bool note_blocked = false;  // a folder where the note would be
    const char* client_lines = "";  // the client's settings, when not its defaults
  } rows[] = {
      {"the first is committed at once and stays pending", {{beat(0, 5, "A"), 5.1}},
       {"pulsetime=5.1 [0,5]A"}, "[0,5]A"},
      {"a change commits the closed heartbeat and the new one, under the new call's endpoint",
       {{beat(0, 5, "A"), 5.1}, {beat(5, 5, "A"), 5.1}, {beat(10, 5, "B"), 0}},
       {"pulsetime=5.1 [0,5]A", "pulsetime=0 [0,10]A", "pulsetime=0 [10,15]B"}, "[10,15]B"},
      {"a change right after the first: what the file holds is not committed again",
       {{beat(0, 5, "A"), 5.1}, {beat(5, 5, "B"), 0}},
       {"pulsetime=5.1 [0,5]A", "pulsetime=0 [5,10]B"}, "[5,10]B"},
      {"10 s interval with 5 s heartbeats: the first at once, then the stretch goes on in memory",
       stretch(20), {"pulsetime=5.1 [0,5]A"}, "[0,20]A"},
      // No server here: the stretch cannot be handed to the sender.
      {"an unchanged stretch goes to the note every three minutes, not to the file",
       stretch(310), {"pulsetime=5.1 [0,5]A"}, "[0,310]A", "[0,185]A"},
      {"without a note it goes to the file once it has grown by five minutes", stretch(310),
       {"pulsetime=5.1 [0,5]A", "pulsetime=5.1 [0,305]A"}, "[300,310]A", "", true},
      {"a change after a stretch commits it at once",
       [] {
         auto calls = stretch(100);
         calls.push_back({beat(100, 5, "B"), 5.1, 10});
         return calls;
       }(),
       {"pulsetime=5.1 [0,5]A", "pulsetime=5.1 [0,100]A", "pulsetime=5.1 [100,105]B"},
       "[100,105]B"},
      {"a commit interval above three minutes holds the note back as long", stretch(200, 200),
       {"pulsetime=5.1 [0,5]A"}, "[0,200]A"},
      {"interval 0 uses the client's (here 200 s, so no note yet)", stretch(200, 0),
       {"pulsetime=5.1 [0,5]A"}, "[0,200]A", "", false, "commit_interval = 200"},
      {"not merged across a gap", {{beat(0, 5, "A"), 1}, {beat(20, 5, "A"), 1}},
       {"pulsetime=1 [0,5]A"}, "[20,25]A"},
  };
  const auto settings =
      hl_core::utf8_path(hl_core::get_config_dir("hl-client")) / "hl-client.toml";
  int n = 0;
  for (const auto& row : rows) {
    std::filesystem::remove(settings);
    if (*row.client_lines != '\0') hl_testsupport::point_client_config_at(1, row.client_lines);
    HourloomClient client("commit-rules-" + std::to_string(n++), true, "127.0.0.1", "1");
    std::filesystem::remove(settings);
    const auto note = client.request_queue().note_path();
    if (row.note_blocked) std::filesystem::create_directories(note);
    for (const auto& call : row.calls) {
      client.heartbeat("b", call.event, call.pulsetime, true, call.commit_interval);
    }
    EXPECT_EQ(queued(client), row.expected_queue) << row.name;
    const auto noted = StretchNote(note).read();
    ASSERT_EQ(noted ? noted->entries.size() : 0, row.expected_noted.empty() ? 0u : 1u)
        << row.name;
    if (noted) {
      EXPECT_EQ(describe(Event::from_json_dict(Json::parse(noted->entries[0].data))),
                row.expected_noted) << row.name;
    }
    ASSERT_EQ(client.last_heartbeat().count("b"), 1u) << row.name;
    EXPECT_EQ(describe(client.last_heartbeat().at("b")), row.expected_pending) << row.name;
  }
}

TEST(QueuedHeartbeat, FlushOnDestructionReachesTheNextRun) {
  TestServer server;
  const auto port = std::to_string(server.port());
  {
    HourloomClient client("flush-test", true, "127.0.0.1", port);
    client.heartbeat("fb", beat(0, 5, "A"), 5.1, true);  // committed at once
    client.heartbeat("fb", beat(5, 5, "A"), 5.1, true);  // its growth only pending
    EXPECT_EQ(queued(client), (Strings{"pulsetime=5.1 [0,5]A"}));
  }
  EXPECT_EQ(queued(RequestQueue::queue_path("flush-test", true), "http://127.0.0.1:" + port),
            (Strings{"pulsetime=5.1 [0,5]A", "pulsetime=5.1 [0,10]A"}));
  HourloomClient next("flush-test", true, "127.0.0.1", port);
  next.create_bucket("fb", "t");
  ScopedConnection connection(next);
  ASSERT_TRUE(eventually([&] { return next.request_queue().idle(); }));
  EXPECT_EQ(describe(next.get_events("fb")), (Strings{"[0,10]A"}));
}

// An idle stretch that goes on with the server there reaches it from memory: the queue file
// gets its first heartbeat only, at once, and the stretch a minute at a time.
TEST(QueuedHeartbeat, AStretchThatGoesOnIsSentFromMemoryWithoutTheFile) {
  TestServer server;
  HourloomClient client("stretch", true, "127.0.0.1", std::to_string(server.port()));
  client.create_bucket("s", "t", true);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  for (const auto& call : stretch(135)) {
    client.heartbeat("s", call.event, call.pulsetime, true, call.commit_interval);
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  }
  EXPECT_EQ(describe(client.get_events("s")), (Strings{"[0,125]A"}));
  client.disconnect();
  // The queue table's ids: one row ever.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(client.request_queue().path().string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = 'queue'", -1, &select,
                     nullptr);
  ASSERT_EQ(sqlite3_step(select), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(select, 0), 1);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

// The member order matters: the client's initializer reads the server's port, and destruction runs
// in reverse, so the client is gone before its server stops.
class SenderTest : public ::testing::Test {
 protected:
  TestServer server;
  HourloomClient client{"sender-test", true, "127.0.0.1", std::to_string(server.port())};
};

// Takes one request through each outcome: refused with 400, accepted after three 500s, and refused
// with 404. Each heartbeat has new data, so it commits the one before it; the request under test
// is therefore the previous call's, not the current one's.
TEST_F(SenderTest, StatusHandling) {
  LogCapture log;
  client.create_bucket("s", "t");
  // Set before `connect`, because the sender thread reads the pauses once it runs and `disconnect`
  // replaces the queue along with its settings. With the default of 0.5 s the three retries below
  // would take seconds.
  client.request_queue().set_pauses(10ms, 50ms);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));

  // The arguments are the status, how many requests get it, and the part of the path it applies
  // to. Bucket creation and event reads do not match "/heartbeat" and go through.
  server.inject_status(400, 1, "/heartbeat");
  client.heartbeat("s", beat(0, 1, "A"), 0, true);
  client.heartbeat("s", beat(10, 1, "B"), 0, true);  // commits A: refused with 400
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  EXPECT_EQ(log.count("[ERROR]: Bad request, not retrying: {\"id\": null, \"timestamp\": "
                      "\"2024-03-01T00:00:00+00:00\", \"duration\": 1.0, \"data\": {\"v\": \"A\"}}"),
            1);
  EXPECT_EQ(client.request_queue().set_aside_count(), 1);

  // Three faults give three failed tries with growing pauses, and the fourth try is taken. The
  // request stays at the head meanwhile, so `idle` cannot turn true between tries.
  server.inject_status(500, 3, "/heartbeat");
  client.heartbeat("s", beat(20, 1, "C"), 0, true);  // commits B: 500 three times, then taken
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  EXPECT_EQ(log.count("[ERROR]: Internal server error, retrying: "), 3);

  // Pending heartbeats are kept per bucket, so D does not commit C; the flush below commits both.
  // This bucket was not registered, so the sender does not create it on the 404 and sets the
  // request aside.
  client.heartbeat("missing-bucket", beat(30, 1, "D"), 0, true);
  client.flush();  // C to "s", D to a bucket the server does not have: 404
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  EXPECT_EQ(log.count("[ERROR]: Unknown error, not retrying: "), 1);
  EXPECT_EQ(client.request_queue().set_aside_count(), 2);
  // `get_events` lists the newest event first. A is missing because it was refused, and B is there
  // once in spite of its three failed tries.
  EXPECT_EQ(describe(client.get_events("s")), (Strings{"[20,21]C", "[10,11]B"}));
  client.disconnect();
}

// Heartbeats of equal data join while inserts of equal data must not, even when they touch. The
// idle time before the presses also has to reach the server ahead of them, or it could not come
// back as a single event [0,10] with the presses in place behind it.
TEST_F(SenderTest, QueuedEventsNeverMergeAndKeepTheirPlaceAmongHeartbeats) {
  client.create_bucket("w", "t");
  client.connect();
  client.heartbeat("w", beat(0, 5, "idle"), 5.1, true);
  client.heartbeat("w", beat(5, 5, "idle"), 5.1, true);
  for (int k = 2; k < 5; ++k) client.queue_event("w", beat(5 * k, 5, "one press"));
  client.heartbeat("w", beat(25, 5, "idle"), 5.1, true);
  // The last idle heartbeat is still pending here and would otherwise wait for the client's
  // destructor, after the events were read.
  client.flush();
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  auto events = describe(client.get_events("w"));
  std::reverse(events.begin(), events.end());
  EXPECT_EQ(events, (Strings{"[0,10]idle", "[10,15]one press", "[15,20]one press",
                             "[20,25]one press", "[25,30]idle"}));
  client.disconnect();
}

// The drained callback marks the end of each delivery that empties the outbox, and nothing
// else: not the start, nor a wait with nothing to send.
TEST_F(SenderTest, TheDrainedCallbackFollowsEachDeliveryThatEmptiesTheOutbox) {
  std::atomic<int> drained{0};
  client.create_bucket("d", "t");
  client.request_queue().set_on_drained([&drained] { ++drained; });
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  EXPECT_EQ(drained.load(), 0);
  for (int k = 1; k <= 2; ++k) {
    client.queue_event("d", beat(10 * k, 1, "e"));
    EXPECT_TRUE(eventually([&] { return drained.load() == k; })) << drained.load();
  }
  EXPECT_EQ(client.get_events("d").size(), 2u);
  client.disconnect();
}

// A full disk: what the queue file cannot take is held in memory, in order, and sent from there
// while the server takes it; once there is room it goes to the file. A restart sends nothing
// twice.
TEST(QueueFileFull, RequestsAreHeldInMemorySentFromThereAndNeverTwice) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a small file system mounted, which Linux has";
#else
  if (getuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
#endif
  const auto dir = RequestQueue::queue_path("full-disk", true).parent_path();
  // Mounts 2 MB over the queue directory, so filling it affects the queue file and its neighbours
  // but not the rest of the machine.
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=2m tmpfs '" + dir.string() + "'").c_str()), 0);
  // Declared before the server and the clients so that it is destroyed after them, also when an
  // ASSERT leaves the test early. The lazy unmount (-l) succeeds even if a file in the directory
  // is still open.
  struct Unmount {
    std::filesystem::path dir;
    ~Unmount() { std::system(("umount -l '" + dir.string() + "'").c_str()); }
  } unmount{dir};
  // The server's own store lies outside the small mount, so the full disk does not touch it. It
  // keeps the events over the stop and start below, without which the final comparison could not
  // include those delivered earlier.
  TestServer server(0, {"--store", (hl_testsupport::temp_home() / "full-disk.json").string()});
  const std::string port = std::to_string(server.port());
  // Writes blocks until the stream fails, which happens when the file system has no room left. The
  // file stays behind and occupies the space until it is removed.
  const auto fill = [&] {
    std::ofstream filler(dir / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  };
  // Reads through a separate client that queues nothing, so the check does not disturb the queue
  // under test. The reversal turns newest first into the order in which the events were queued.
  const auto values = [&] {
    HourloomClient reader("full-disk-reader", true, "127.0.0.1", port);
    Strings out;
    for (const auto& event : reader.get_events("f")) out.push_back(event.data()["v"]);
    std::reverse(out.begin(), out.end());
    return out;
  };
  Strings expected;
  {
    LogCapture log;
    HourloomClient client("full-disk", true, "127.0.0.1", port);
    client.create_bucket("f", "t", true);
    client.connect();
    // Queued while there is room, so the database and its tables exist before the disk fills. The
    // test is about a file that stops taking writes, not one that cannot be created.
    client.queue_event("f", beat(0, 5, "0"));  // the file exists and holds one
    expected.push_back("0");
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    fill();
    // Sent from memory while the disk stays full.
    for (int k = 1; k <= 30; ++k) {
      client.queue_event("f", beat(5 * k, 5, std::to_string(k).c_str()));
      expected.push_back(std::to_string(k));
    }
    // `idle` also counts requests held in memory, so it turns true only when all thirty are
    // delivered although the file took none of them.
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    EXPECT_EQ(values(), expected);
    // With the server gone they wait in memory, and reach the file once there is room.
    server.stop();
    for (int k = 31; k <= 60; ++k) {
      client.queue_event("f", beat(5 * k, 5, std::to_string(k).c_str()));
      expected.push_back(std::to_string(k));
    }
    std::filesystem::remove(dir / "filler");
    // The next request after room returns has to go behind the held ones: 31 to 60 are older and
    // must be sent before 61.
    client.queue_event("f", beat(305, 5, "61"));
    expected.push_back("61");
    // Sixty requests met the full disk, yet the failure is reported once for the whole episode,
    // and so is the recovery. No ERROR line may appear, since that is where dropped or lost
    // requests are counted.
    EXPECT_EQ(log.count("[WARNING]: Cannot write the queue file, holding requests in memory until "
                        "it can: "),
              1);
    EXPECT_TRUE(eventually([&] { return log.contains("[INFO ]: The queue file can be written again"); }));
    EXPECT_EQ(log.count("[INFO ]: The queue file can be written again"), 1);
    EXPECT_EQ(log.count("[ERROR]"), 0);
    client.disconnect();
  }
  // A new run sends what waits, and nothing that was delivered before.
  server.start();
  HourloomClient client("full-disk", true, "127.0.0.1", port);
  client.create_bucket("f", "t", true);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  client.disconnect();
  // The values "0" to "61" each appear once and in order, which rules out loss, duplicates and
  // reordering across memory, file and restart together.
  EXPECT_EQ(values(), expected);
}

// Every answer that means "not now" (and every lost or late reply), lasting longer than any
// limit: the requests wait at the head of the queue and each reaches the server exactly once.
TEST(SenderOutages, EveryKindIsWaitedOutAndEachRequestLandsOnce) {
  TestServer server;
  // The clients below are built without a host and port, so they take both from this
  // configuration. The timeout of 0.5 s lies below the 800 ms delay of the last row, which turns a
  // slow reply into no whole reply.
  hl_testsupport::point_client_config_at(server.port(), "request_timeout = 0.5");
  const struct {
    const char* name;
    nlohmann::ordered_json fault;  // armed on the data posts for 15 of them
  } rows[] = {
      {"500", {{"status", 500}}},
      {"502 bad gateway", {{"status", 502}}},
      {"503 restarting, with Retry-After", {{"status", 503}, {"retry_after", "0"}}},
      {"503 to two of every three (shedding load)", {{"status", 503}, {"pass_one_in", 3}}},
      {"504 gateway timeout", {{"status", 504}}},
      {"408 request timeout", {{"status", 408}}},
      {"429 too many requests", {{"status", 429}, {"retry_after", "0"}}},
      {"301 moved", {{"status", 301}, {"location", "/elsewhere"}}},
      {"302 found", {{"status", 302}, {"location", "/elsewhere"}}},
      {"connection dropped before it was read", {{"drop", true}}},
      {"stored, then the reply lost", {{"drop", true}, {"store", true}}},
      {"stored, then the reply too late", {{"delay_ms", 800}, {"store", true}}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HourloomClient client("outages-" + std::to_string(n++), true);
    client.request_queue().set_pauses(10ms, 50ms);
    client.create_bucket("o", "t", true);
    client.connect();
    ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
    auto fault = row.fault;
    fault["count"] = 15;
    fault["method"] = "POST";
    // The trailing slash keeps the fault to posts below the bucket, which are heartbeats and
    // inserts. Creating the bucket posts to "/buckets/o" and stays unaffected, and the look-ups
    // are GETs.
    fault["path"] = "/buckets/o/";
    server.inject(fault);
    client.queue_event("o", beat(0, 5, "a window"));
    client.heartbeat("o", beat(5, 5, "idle"), 5.1, true);
    client.heartbeat("o", beat(10, 5, "idle"), 5.1, true);
    client.queue_event("o", beat(15, 5, "another window"));
    client.flush();
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }, 60s));
    // Some faults can be left over: where the server stored the request before losing the reply,
    // the look-up settles it without another post, so fewer than fifteen posts are made. They must
    // not leak into the next row.
    server.clear_faults();
    // The two idle heartbeats join into [5,15]. A duplicate insert would show as an extra entry,
    // and a request overtaking the head could split the idle time.
    EXPECT_EQ(describe(client.get_events("o")),
              (Strings{"[15,20]another window", "[5,15]idle", "[0,5]a window"}));
    EXPECT_EQ(client.request_queue().set_aside_count(), 0);
    client.disconnect();
    // The rows share one server and one bucket id, so the bucket has to go before the next row
    // checks its exact contents.
    client.delete_bucket("o", true);
  }
}

// Separates refusals of the request itself from a missing bucket. A 403, 409, 413 or 422 ends
// after one post with the request set aside; a 404 for a registered bucket leads to the bucket
// being created again and a second post that delivers.
TEST(SenderStatuses, RefusedOnesAreSetAsideAndBucketsCreatedAgain) {
  TestServer server;
  const struct {
    const char* name;
    int status;  // answered to the first heartbeat; 0: the bucket is deleted instead
    int posts;   // heartbeat posts the server saw
    bool delivered;
    int set_aside;
  } rows[] = {
      {"bucket removed meanwhile", 0, 2, true, 0},
      {"403 forbidden", 403, 1, false, 1},
      {"409 conflict", 409, 1, false, 1},
      {"413 too large", 413, 1, false, 1},
      {"422 unprocessable", 422, 1, false, 1},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HourloomClient client("statuses-" + std::to_string(n++), true, "127.0.0.1",
                          std::to_string(server.port()));
    client.create_bucket("s", "t", true);
    client.connect();
    ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
    // The bucket is deleted after the connection created it, so the sender learns of the loss from
    // the answer to the heartbeat. That answer and the repeat make the two posts expected in this
    // row.
    if (row.status == 0) {
      client.delete_bucket("s", true);
    } else {
      server.inject_status(row.status, 1, "/heartbeat");
    }
    // Clears the record after the setup, so that the count below covers the heartbeat under test.
    server.clear_requests();
    client.heartbeat("s", beat(0, 1, "A"), 0, true);
    client.flush();
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    server.clear_faults();
    int posts = 0;
    for (const auto& request : server.requests()) {
      posts += request["target"].get<std::string>().find("/heartbeat") != std::string::npos;
    }
    EXPECT_EQ(posts, row.posts);
    EXPECT_EQ(client.get_events("s").size(), row.delivered ? 1u : 0u);
    EXPECT_EQ(client.request_queue().set_aside_count(), row.set_aside);
    client.disconnect();
    client.delete_bucket("s", true);
  }
}

TEST(SenderStatuses, SetAsideOnesAreOfferedAgainAtTheNextStart) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  {
    HourloomClient client("offered-again", true, "127.0.0.1", port);
    client.create_bucket("r", "t", true);
    client.connect();
    // One fault for two inserts: the first is refused and must not block the second, unlike an
    // outage, where the head would hold everything behind it.
    server.inject({{"status", 400}, {"count", 1}, {"method", "POST"}, {"path", "/r/events"}});
    client.queue_event("r", beat(0, 5, "refused"));
    client.queue_event("r", beat(5, 5, "taken"));
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    EXPECT_EQ(client.request_queue().set_aside_count(), 1);
    EXPECT_EQ(describe(client.get_events("r")), (Strings{"[5,10]taken"}));
    client.disconnect();
  }
  LogCapture log;
  HourloomClient client("offered-again", true, "127.0.0.1", port);
  client.create_bucket("r", "t", true);
  client.connect();
  // Checked without polling, so the line has to be logged before `connect` returns, not at some
  // later point by the sender thread.
  EXPECT_EQ(log.count("[WARNING]: 1 requests set aside earlier: they are offered again once the "
                      "queue has drained; they stay in the table dead_letter of " +
                      client.request_queue().path().string() + " with the reason"),
            1);
  // The order of the two waits matters. The queue is already idle before the requests are offered
  // again, so waiting for `idle` alone could succeed too early.
  ASSERT_TRUE(eventually([&] { return log.contains("Offering 1 requests set aside earlier"); }));
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  // Listed by event time, newest first, so the refused event comes last although it arrived last.
  EXPECT_EQ(describe(client.get_events("r")), (Strings{"[5,10]taken", "[0,5]refused"}));
  EXPECT_EQ(client.request_queue().set_aside_count(), 0);
  client.disconnect();
}

TEST(SenderStatuses, RetryAfterIsWaitedFor) {
  TestServer server;
  HourloomClient client("retry-after", true, "127.0.0.1", std::to_string(server.port()));
  client.request_queue().set_pauses(10ms, 50ms);
  client.create_bucket("w", "t", true);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  // The fault names no path and would hit any post. It is set after `connected`, when the bucket
  // has been created, so the insert is the one that gets it.
  server.inject({{"status", 503}, {"count", 1}, {"method", "POST"}, {"retry_after", "2"}});
  const auto before = std::chrono::steady_clock::now();
  client.queue_event("w", beat(0, 5, "A"));
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  // The queue's own pauses end at 50 ms, so a wait of 2 s can come only from the Retry-After
  // header.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_EQ(describe(client.get_events("w")), (Strings{"[0,5]A"}));
  client.disconnect();
}

// Stopping has to wake a thread that sleeps with nothing to do, and the buckets registered with a
// queue end with it.
TEST_F(SenderTest, StopsPromptlyAndRegistrationsGoWithTheQueue) {
  client.create_bucket("r", "t", true);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  const auto creations = [&] {
    int n = 0;
    for (const auto& request : server.requests()) {
      n += request["method"] == "POST" && request["target"] == "/api/0/buckets/r";
    }
    return n;
  };
  EXPECT_EQ(creations(), 1);
  std::this_thread::sleep_for(300ms);  // let the thread settle into its idle wait
  const auto before = std::chrono::steady_clock::now();
  client.disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);

  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  // Still one creation after the second connection: `disconnect` put a new queue in place, which
  // has no registered buckets until `create_bucket` is called again.
  EXPECT_EQ(creations(), 1);
  client.disconnect();
  // The queue put in place by the first of these two disconnects has not been started, and joining
  // such a queue throws.
  EXPECT_THROW(client.disconnect(), std::logic_error);  // never started since
}

TEST_F(SenderTest, HungServerCannotHoldTheThreadAndTheRequestStays) {
  client.create_bucket("h", "t");
  server.inject({{"delay_ms", 4000}, {"count", 1}, {"path", "/heartbeat"}});
  client.connect();
  client.heartbeat("h", beat(0, 1, "A"), 0, true);
  client.flush();
  // `size` leaves out the request in flight, so 0 means the sender has taken the record and is
  // waiting for the reply. Joining earlier would test an idle thread instead.
  ASSERT_TRUE(eventually([&] { return client.request_queue().size() == 0; }));  // in flight
  const auto before = std::chrono::steady_clock::now();
  client.request_queue().join();
  // The reply would take 4 s, so ending within 500 ms shows that the request was cut off and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  // The cut-off request is back in the file with its endpoint and data unchanged, ready for the
  // next run.
  EXPECT_EQ(queued(client), (Strings{"pulsetime=0 [0,1]A"}));
}

TEST_F(SenderTest, AHeadThatOnlyGets5xxWaitsAndIsNamedOnce) {
  LogCapture log;
  client.request_queue().set_pauses(10ms, 50ms);
  // Stands for the usual hour. The message reports the span in whole minutes, which is why the
  // expected text says "0 min".
  client.request_queue().set_stuck_after(300ms);
  client.create_bucket("stuck", "t");
  client.create_bucket("fine", "t");
  client.connect();
  // The count is far more than the test can use up, so the fault lasts until it is cleared. It
  // matches one bucket; the posts to "fine" would succeed if they were let past the head.
  server.inject({{"status", 500}, {"count", 1000000}, {"path", "/stuck/events"}});
  client.queue_event("stuck", beat(0, 1, "A"));
  client.queue_event("fine", beat(0, 1, "B"));
  client.queue_event("fine", beat(10, 1, "C"));
  const std::string named = "[ERROR]: The server has answered only 500 to this request for 0 "
                            "min while it answers other calls; it stays at the head of the "
                            "queue in " + client.request_queue().path().string();
  ASSERT_TRUE(eventually([&] { return log.count(named) == 1; }));
  // Waits another full span, in which a second report would show up if the line were repeated.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(named), 1);
  EXPECT_TRUE(client.get_events("fine").empty());  // nothing behind it goes first
  server.clear_faults();
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  EXPECT_EQ(describe(client.get_events("stuck")), (Strings{"[0,1]A"}));
  EXPECT_EQ(describe(client.get_events("fine")), (Strings{"[10,11]C", "[0,1]B"}));
  EXPECT_EQ(client.request_queue().set_aside_count(), 0);
  client.disconnect();
}

// A Retry-After that asks for no pause at all, to the data posts and to the bucket creation
// of a reconnect: the pauses still grow, so the requests in a few seconds stay few.
TEST(SenderStatuses, RetryAfterThatAsksForNoPauseCannotMakeItSpin) {
  TestServer server;
  const struct {
    const char* name;
    const char* retry_after;
    const char* path;
  } rows[] = {
      {"0", "0", "/r/events"},
      {"a date in the past", "Thu, 01 Jan 1970 00:00:00 GMT", "/r/events"},
      {"negative", "-5", "/r/events"},
      {"0 while reconnecting", "0", "/buckets/r"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HourloomClient client("no-pause-" + std::to_string(n++), true, "127.0.0.1",
                          std::to_string(server.port()));
    client.create_bucket("r", "t", true);
    // Queued before `connect`, so both requests are in the file when the sender starts and no new
    // arrival can wake it during the pauses.
    client.queue_event("r", beat(0, 5, "A"));
    client.queue_event("r", beat(5, 5, "B"));
    server.clear_requests();
    // Limited by time and not by count: a sender that did not pause would post again and again for
    // the 2 s, and the number of posts would show it. The default pauses are kept on purpose, as
    // the bound below is worked out from them.
    server.inject({{"status", 503}, {"retry_after", row.retry_after}, {"seconds", 2},
                   {"method", "POST"}, {"path", row.path}});
    client.connect();
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }, 60s));
    int posts = 0;
    // Counts every post, bucket creations included, since the last row applies the fault to those.
    for (const auto& request : server.requests()) posts += request["method"] == "POST";
    // 0.5, 1 and 2 s apart: four tries in the 2 s at most, then the bucket and the two events.
    EXPECT_LE(posts, 10);
    EXPECT_EQ(describe(client.get_events("r")), (Strings{"[5,10]B", "[0,5]A"}));
    client.disconnect();
    client.delete_bucket("r", true);
  }
}

// A request that may be on the server is looked for there first; a look-up that is refused,
// answered with a page that is no event list, or with events carrying members this client does
// not know, neither parks the request nor holds the queue.
TEST(SenderLookUps, AnyAnswerEndsWithEachRequestOnceAndNoneSetAside) {
  TestServer server;
  hl_testsupport::point_client_config_at(server.port());
  const struct {
    const char* name;
    // The first two rows drop the post without storing it, so giving up the look-up and sending
    // again leaves one copy. Three unusable answers in a row end the look-up with a warning. The
    // third row gives four 500s, one more than that, to show that an outage does not count towards
    // giving up.
    nlohmann::ordered_json post_fault;    // the first data post
    nlohmann::ordered_json lookup_fault;  // the look-ups that follow
    int given_up;                         // the warning that the look-up was given up
  } rows[] = {
      {"403 to the look-up", {{"drop", true}}, {{"status", 403}, {"count", 3}}, 1},
      {"an HTML page", {{"drop", true}},
       {{"status", 200}, {"body", "<html><body>Sign in</body></html>"}, {"count", 3}}, 1},
      {"500 to the look-up, then an answer", {{"drop", true}, {"store", true}},
       {{"status", 500}, {"count", 4}}, 0},
      {"events with members this client does not know", {{"drop", true}, {"store", true}},
       {{"store", true}, {"add_member", "created"}, {"count", 1}}, 0},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    HourloomClient client("look-ups-" + std::to_string(n++), true);
    client.request_queue().set_pauses(10ms, 50ms);
    client.create_bucket("l", "t", true);
    client.connect();
    ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
    auto post = row.post_fault;
    post["method"] = "POST";
    post["path"] = "/buckets/l/events";
    auto lookup = row.lookup_fault;
    lookup["method"] = "GET";
    lookup["path"] = "/buckets/l/events";
    server.inject(post);
    server.inject(lookup);
    for (int k = 0; k < 5; ++k) client.queue_event("l", beat(5 * k, 5, std::to_string(k).c_str()));
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    // The test's own read below is a GET on the path of the look-up fault, so a fault left over
    // would spoil it.
    server.clear_faults();
    EXPECT_EQ(describe(client.get_events("l")),
              (Strings{"[20,25]4", "[15,20]3", "[10,15]2", "[5,10]1", "[0,5]0"}));
    EXPECT_EQ(client.request_queue().set_aside_count(), 0);
    EXPECT_EQ(log.count("[WARNING]: Cannot look on the server for a request that may be there "
                        "already ("),
              row.given_up);
    std::string lines;
    for (const auto& line : log.lines()) lines += line + "\n";
    // One of the five posts loses its reply, so one such line is expected. A second would mean
    // that a repeat was treated as lost too.
    EXPECT_EQ(log.count("No whole reply, will look for the request on the server"), 1) << lines;
    client.disconnect();
    client.delete_bucket("l", true);
  }
}

// Replies lost and the look-up refused or unreadable for as long as it lasts: the window is sent
// without a look-up's answer once, then waits at the head, across a restart too, until the
// look-up works and finds it there.
TEST(SenderLookUps, ALostReplyAfterTheBlindSendWaitsForTheLookUp) {
  TestServer server;
  hl_testsupport::point_client_config_at(server.port());
  const struct {
    const char* name;
    nlohmann::ordered_json lookup_fault;
    bool restart;  // the run ends while the window waits; the next one takes it up
  } rows[] = {
      {"403 to the look-up", {{"status", 403}}, false},
      {"an HTML page", {{"status", 200}, {"body", "<html><body>Sign in</body></html>"}}, false},
      {"403 to the look-up, across a restart", {{"status", 403}}, true},
      {"an HTML page, across a restart",
       {{"status", 200}, {"body", "<html><body>Sign in</body></html>"}},
       true},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    const std::string name = "blind-once-" + std::to_string(n++);
    const std::string bucket = "w" + std::to_string(n);
    const std::string events = "/api/0/buckets/" + bucket + "/events";
    const auto look_ups = [&] {
      int count = 0;
      for (const auto& request : server.requests()) {
        count += request["method"] == "GET" &&
                 request["target"].get<std::string>().rfind(events + "?", 0) == 0;
      }
      return count;
    };
    // Through the bucket's export, which the look-up's faults do not touch.
    const auto copies = [&](HourloomClient& client) {
      const Json exported = client.export_bucket(bucket);
      std::map<std::string, int> stored;
      for (const auto& event : exported["buckets"][bucket]["events"]) {
        ++stored[describe(Event::from_json_dict(event))];
      }
      return stored;
    };
    const auto started = [&](HourloomClient& client) {
      client.request_queue().set_pauses(10ms, 50ms);
      client.create_bucket(bucket, "t", true);
      client.connect();
      ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
    };
    server.clear_requests();
    server.inject({{"drop", true},
                   {"store", true},
                   {"count", 1000000},
                   {"method", "POST"},
                   {"path", "/buckets/" + bucket + "/events"}});
    auto lookup = row.lookup_fault;
    lookup["count"] = 1000000;
    lookup["method"] = "GET";
    lookup["path"] = "/buckets/" + bucket + "/events";
    server.inject(lookup);
    auto client = std::make_unique<HourloomClient>(name, true);
    started(*client);
    for (int k = 0; k < 4; ++k) {
      client->queue_event(bucket, beat(5 * k, 5, std::to_string(k).c_str()));
    }
    // Three look-ups given up, the send, and the look-ups since: the window waits.
    ASSERT_TRUE(eventually([&] { return look_ups() >= 10; }));
    EXPECT_EQ(copies(*client), (std::map<std::string, int>{{"[0,5]0", 2}}));
    if (row.restart) {
      client.reset();
      server.clear_requests();
      client = std::make_unique<HourloomClient>(name, true);
      started(*client);
      ASSERT_TRUE(eventually([&] { return look_ups() >= 5; }));
      EXPECT_EQ(copies(*client), (std::map<std::string, int>{{"[0,5]0", 2}}));
    }
    server.clear_faults();
    ASSERT_TRUE(eventually([&] { return client->request_queue().idle(); }));
    EXPECT_EQ(copies(*client),
              (std::map<std::string, int>{
                  {"[0,5]0", 2}, {"[5,10]1", 1}, {"[10,15]2", 1}, {"[15,20]3", 1}}));
    EXPECT_EQ(client->request_queue().set_aside_count(), 0);
    EXPECT_EQ(log.count("[WARNING]: Cannot look on the server for a request that may be there "
                        "already ("),
              1);
    EXPECT_EQ(log.count("[WARNING]: The request was sent once without a look-up; waiting for the "
                        "server's look-up to work before anything else is sent: "),
              row.restart ? 2 : 1);
    EXPECT_EQ(log.count("[INFO ]: Already on the server, not sending it again: "), 1);
    client->disconnect();
  }
}

TEST(SenderCrash, WhatACrashedRunMayHaveSentIsCheckedNotSentTwice) {
  TestServer server;
  const std::string port = std::to_string(server.port());
  const std::string address = "http://127.0.0.1:" + port;
  // The first and the last event have the same data at different times. A look-up that compared
  // data alone would take the third for delivered and lose it.
  const std::vector<Event> beats = {beat(0, 10, "A"), beat(10, 10, "B"), beat(20, 10, "A")};
  {
    // A run that read all three, delivered the first two and was killed before its removals.
    HourloomClient direct("direct", true, "127.0.0.1", port);
    direct.create_bucket("c", "t");
    direct.heartbeat("c", beats[0], 0);
    direct.heartbeat("c", beats[1], 0);
    // Uses the store directly to leave the file as a killed process would, under the same name,
    // mode and server address that the client below will use.
    PersistQueue crashed(RequestQueue::queue_path("crashed", true), address);
    for (const auto& event : beats) {
      crashed.put({HourloomClient::heartbeat_endpoint("c", 0), event.to_json_str()});
    }
    // Takes all three records out without removing any. They stay in the file as handed out, which
    // is how the next run knows that they may have been sent.
    while (crashed.get()) {
    }
  }
  LogCapture log;
  HourloomClient next("crashed", true, "127.0.0.1", port);
  next.connect();
  ASSERT_TRUE(eventually([&] { return next.request_queue().idle(); }));
  // Two are found on the server and dropped from the queue; the third is not there and is sent.
  // The bucket needs no registration, as the earlier run created it.
  EXPECT_EQ(log.count("[INFO ]: Already on the server, not sending it again: "), 2);
  EXPECT_EQ(describe(next.get_events("c")), (Strings{"[20,30]A", "[10,20]B", "[0,10]A"}));
  next.disconnect();
}

TEST(SenderSharing, ClientsOfOneNameOnTwoServersEachDeliverTheirOwn) {
  // Same name and mode, so one queue file; different ports, so two locks and two servers.
  TestServer first_server;
  TestServer second_server;
  HourloomClient first("shared-name", true, "127.0.0.1", std::to_string(first_server.port()));
  HourloomClient second("shared-name", true, "127.0.0.1", std::to_string(second_server.port()));
  ASSERT_EQ(first.request_queue().path(), second.request_queue().path());
  first.create_bucket("b", "t", true);
  second.create_bucket("b", "t", true);
  first.connect();
  second.connect();
  Strings first_sent;
  Strings second_sent;
  for (int k = 0; k < 60; ++k) {
    // Data change every call, so every call commits one request.
    const Event a = beat(10.0 * k, 1, k % 2 ? "A" : "B");
    // Shifted by 2 s and with labels of its own, so an event delivered to the wrong server would
    // be recognised in the comparison.
    const Event c = beat(10.0 * k + 2, 1, k % 2 ? "C" : "D");
    first.heartbeat("b", a, 0, true);
    second.heartbeat("b", c, 0, true);
    // Inserted at the front to match the newest-first order of `get_events`.
    first_sent.insert(first_sent.begin(), describe(a));
    second_sent.insert(second_sent.begin(), describe(c));
  }
  // Sixty calls commit fifty-nine requests, as each change commits the one before; the flush adds
  // the last.
  first.flush();
  second.flush();
  ASSERT_TRUE(eventually([&] { return first.request_queue().idle(); }));
  ASSERT_TRUE(eventually([&] { return second.request_queue().idle(); }));
  EXPECT_EQ(describe(first.get_events("b")), first_sent);
  EXPECT_EQ(describe(second.get_events("b")), second_sent);
  first.disconnect();
  second.disconnect();
}

TEST(SenderOutage, NothingIsLostWhileTheServerIsDown) {
  TestServer server;
  const auto port = std::to_string(server.port());
  // The port is read while the server runs, because the restart further down has to be found under
  // the same address.
  server.stop();
  LogCapture log;

  // The same heartbeats go to a client that queues through an outage and, later, to one
  // whose server is up all along; the server must end up with the same events for both.
  std::vector<Event> beats;
  for (int k = 0; k < 200; ++k) {
    // Seven heartbeats per label make runs of 35 s. 200 heartbeats are 28 full runs and one of 4,
    // and neighbouring runs differ, so none can join: 29 events.
    beats.push_back(beat(5.0 * k, 5, (k / 7) % 3 == 0 ? "A" : ((k / 7) % 3 == 1 ? "B" : "C")));
  }
  HourloomClient outage("outage-client", true, "127.0.0.1", port);
  outage.create_bucket("during-outage", "os.hid.input", true);
  outage.connect();
  for (const auto& event : beats) outage.heartbeat("during-outage", event, 5.1, true, 10);
  outage.flush();
  // Each run commits its first 10 s and then its remainder when the data change, about two
  // requests a run. The bound of 20 leaves ample room and still shows that the outage was spent
  // queuing.
  EXPECT_GT(outage.request_queue().size(), 20);
  ASSERT_TRUE(eventually([&] { return log.contains("Not connected to server, "); }));

  server.start();
  ASSERT_TRUE(eventually([&] { return outage.request_queue().idle(); }, 60s));
  // The connection is reported once, however many tries failed before it.
  EXPECT_EQ(log.count("Connection to hl-server established by outage-client"), 1);

  HourloomClient reference("reference-client", true, "127.0.0.1", port);
  reference.create_bucket("no-outage", "os.hid.input", true);
  reference.connect();
  ASSERT_TRUE(eventually([&] { return reference.request_queue().connected(); }));
  for (const auto& event : beats) reference.heartbeat("no-outage", event, 5.1, true, 10);
  reference.flush();
  ASSERT_TRUE(eventually([&] { return reference.request_queue().idle(); }));

  const auto with_outage = outage.get_events("during-outage");
  // The second client had a server all along, so its requests may have taken other ways and been
  // cut at other points. Equal events on the server show that the route makes no difference to the
  // result.
  EXPECT_EQ(with_outage, reference.get_events("no-outage"));
  // Twenty-nine runs of equal data, each one event on the server.
  EXPECT_EQ(with_outage.size(), 29u);
  outage.disconnect();
  reference.disconnect();
}

// Another program's write lock on a queue file, through a connection of its own, as `sqlite3`
// open on it with BEGIN IMMEDIATE holds it.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.string().c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  void release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A lock held while the counting goes on: every add returns while the lock is still held
// (the test lets it go only afterwards, or after a minute, which 60 adds waiting SQLite's 5 s
// each would overrun), the sender's own file work waits on its thread, and once the lock is
// let go everything reaches the server, in order, each once.
TEST(QueueFileLocked, AddsReturnAtOnceAndEverythingArrivesInOrderOnceItIsFree) {
  TestServer server;
  LogCapture log;
  HourloomClient client("locked", true, "127.0.0.1", std::to_string(server.port()));
  const auto path = client.request_queue().path();
  client.create_bucket("l", "t", true);
  Strings expected;
  const auto window = [&](int k) {
    if (k % 10 >= 7) {
      client.heartbeat("l", beat(5.0 * k, 5, "idle"), 5.1, true);
    } else {
      client.queue_event("l", beat(5.0 * k, 5, std::to_string(k).c_str()));
    }
  };
  // A backlog queued before the sender runs: handing it out takes a note in the file, which the
  // lock holds back.
  for (int k = 0; k < 5; ++k) window(k);
  FileLock lock(path);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  std::atomic<bool> counted{false};
  std::thread loop([&] {
    for (int k = 5; k < 65; ++k) window(k);
    client.flush();
    counted = true;
  });
  const bool returned_while_locked = eventually([&] { return counted.load(); }, 60s);
  EXPECT_TRUE(returned_while_locked) << "the adds waited for the lock";
  EXPECT_EQ(client.get_events("l").size(), 0u) << "sent ahead of the file's backlog";
  lock.release();
  loop.join();
  ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  for (int k = 0; k < 65; ++k) {
    if (k % 10 < 7) {
      expected.push_back(describe(beat(5.0 * k, 5, std::to_string(k).c_str())));
    } else if (k % 10 == 7) {
      expected.push_back(describe(beat(5.0 * k, 15, "idle")));
    }
  }
  auto events = describe(client.get_events("l"));
  std::reverse(events.begin(), events.end());
  EXPECT_EQ(events, expected);
  EXPECT_EQ(log.count("[WARNING]: The queue file " + path.string() +
                      " is locked by another program; holding requests in memory until it is "
                      "free"),
            1);
  EXPECT_TRUE(eventually([&] { return log.contains(" is free again; requests go to it again"); }));
  EXPECT_EQ(log.count("[INFO ]: The queue file " + path.string() +
                      " is free again; requests go to it again"),
            1);
  EXPECT_EQ(log.count("[ERROR]"), 0);
  client.disconnect();
}

// Transactions in a queue file's log so far, and the pages they wrote: frames under the log's
// current salt, a commit being one that gives the database's size after it.
struct LogCommits {
  int commits = 0;
  int frames = 0;
};
LogCommits commits_in_log(const std::filesystem::path& queue) {
  std::ifstream in(queue.string() + "-wal", std::ios::binary);
  const auto word = [](const unsigned char* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
  };
  unsigned char header[32];
  LogCommits found;
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return found;
  const std::uint32_t page_size = word(header + 8);
  std::vector<char> page(page_size);
  unsigned char frame[24];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame) && in.read(page.data(), page_size)) {
    if (word(frame + 8) != word(header + 16) || word(frame + 12) != word(header + 20)) break;
    ++found.frames;
    if (word(frame + 4) != 0) ++found.commits;
  }
  return found;
}

// An AFK watcher's run in heartbeats (one status at one instant while nobody moves, then growing
// as someone does) and an input watcher's (inserts, idle heartbeats between): the first
// heartbeat and each change of state are on the server at once, each costs one commit of a
// few pages, and nothing is written between (the stretches go to the sender in memory).
TEST(QueuedHeartbeat, EachChangeOfStateIsOnTheServerAtOnceForOneSmallCommit) {
  TestServer server;
  HourloomClient client("one-commit", true, "127.0.0.1", std::to_string(server.port()));
  client.create_bucket("afk", "t", true);
  client.create_bucket("input", "t", true);
  client.connect();
  ASSERT_TRUE(eventually([&] { return client.request_queue().connected(); }));
  const auto path = client.request_queue().path();
  // Each call as a watcher makes them, seconds apart: the sender is done with the one before.
  const auto settled = [&] {
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
  };
  // An AFK watcher's polls every 5 s for `seconds` from `from`: at one instant while nobody
  // moves, or each at its own as someone does.
  const auto polls = [&](const char* status, double from, double seconds, bool moving) {
    for (double t = 0; t <= seconds; t += 5) {
      client.heartbeat("afk", beat(moving ? from + t : from, 0, status), 185, true, 10);
      settled();
    }
  };
  // An input watcher's idle windows of 5 s, and a window with input.
  const auto idle = [&](double from, double seconds) {
    for (double t = 0; t < seconds; t += 5) {
      client.heartbeat("input", beat(from + t, 5, "idle"), 5.1, true, 10);
      settled();
    }
  };
  const auto window = [&](double from, const char* counts) {
    client.queue_event("input", beat(from, 5, counts));
  };
  const struct {
    const char* name;
    std::function<void()> calls;
    const char* bucket;
    int commits;
    Strings on_server;  // the bucket's newest events, newest first
  } steps[] = {
      {"the first heartbeat", [&] { polls("not-afk", 0, 0, false); }, "afk", 1, {"[0,0]not-afk"}},
      {"no input for three minutes", [&] { polls("not-afk", 0, 180, false); }, "afk", 0,
       {"[0,0]not-afk"}},
      {"to afk", [&] { polls("afk", 180, 0, false); }, "afk", 1,
       {"[180,180]afk", "[0,0]not-afk"}},
      {"afk for four minutes more", [&] { polls("afk", 180, 240, true); }, "afk", 0,
       {"[180,420]afk", "[0,0]not-afk"}},
      {"to not-afk", [&] { polls("not-afk", 421, 0, false); }, "afk", 1,
       {"[421,421]not-afk", "[180,420]afk"}},
      {"a window with input", [&] { window(0, "1 press"); }, "input", 1, {"[0,5]1 press"}},
      {"another", [&] { window(5, "2 presses"); }, "input", 1, {"[5,10]2 presses", "[0,5]1 press"}},
      {"idle windows: the first at once, the stretch from memory", [&] { idle(10, 100); },
       "input", 1, {"[10,75]idle", "[5,10]2 presses"}},
      {"input again: the idle stretch closes with the window", [&] { window(110, "3 presses"); },
       "input", 1, {"[110,115]3 presses", "[10,110]idle"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const LogCommits before = commits_in_log(path);
    step.calls();
    const auto newest = [&] {
      return describe(client.get_events(step.bucket, static_cast<int>(step.on_server.size())));
    };
    // Heard at once: long before anything would have grown to the commit interval.
    EXPECT_TRUE(eventually([&] { return newest() == step.on_server; }, 10s));
    EXPECT_EQ(newest(), step.on_server);
    ASSERT_TRUE(eventually([&] { return client.request_queue().idle(); }));
    const LogCommits after = commits_in_log(path);
    EXPECT_EQ(after.commits - before.commits, step.commits);
    EXPECT_LE(after.frames - before.frames, 4 * step.commits) << "pages written";
  }
  client.disconnect();
}

}  // namespace
}  // namespace hl_client
