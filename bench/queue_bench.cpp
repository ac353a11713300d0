// Costs of queued heartbeats, each beside a raw baseline measured in the same run:
//  - a heartbeat that only merges into the pending one (no commit), alone;
//  - a heartbeat that commits (one durable put) against a raw SQLite insert+commit loop with
//    the same settings (WAL, synchronous FULL);
//  - draining 10 000 queued heartbeats to hl-testserver over loopback against a raw libcurl loop
//    posting the same bodies on one reused handle.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_core/log.hpp"
#include "testsupport/testserver_process.hpp"

namespace {

using hl_core::Event;
using hl_core::Json;
using namespace std::chrono_literals;

const hl_core::Instant kStart = hl_core::DateTime::parse("2025-01-06T08:00:00Z").to_instant();

Event beat(std::int64_t k, Json data) {
  return Event(nullptr, kStart + std::chrono::seconds(5 * k), 5.0, std::move(data));
}

// With varying set, neighbours always differ in presses: the remainder goes up by one each time,
// and after 96 comes 0. Otherwise all the beats carry equal data and differ only in time.
std::vector<Event> beats(std::size_t n, bool varying) {
  std::vector<Event> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(beat(static_cast<std::int64_t>(k),
                       Json{{"presses", varying ? int(k % 97) : 0}, {"clicks", 0},
                            {"deltaX", 0}, {"deltaY", 0}, {"scrollX", 0}, {"scrollY", 0}}));
  }
  return out;
}

// Nothing here calls connect(), so the figure covers the queueing side alone.
void BM_QueuedHeartbeatMergeOnly(benchmark::State& state) {
  hl_client::HourloomClient client("bench-merge", true, "127.0.0.1", "1");
  const auto events = beats(1 << 16, false);
  std::size_t k = 0;
  for (auto _ : state) {
    // Equal data, contiguous, a commit interval never reached: only merging.
    client.heartbeat("b", events[k], 5.1, true, 1e12);
    // The list starts again at kStart, which would move time backwards against the pending
    // heartbeat, so that one is flushed first, with the timer stopped.
    if (++k == events.size()) {
      state.PauseTiming();
      k = 0;
      client.flush();  // start a fresh run of merges
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QueuedHeartbeatCommit(benchmark::State& state) {
  hl_client::HourloomClient client("bench-commit", true, "127.0.0.1", "1");
  const auto events = beats(1 << 16, true);  // data changes every call: every call commits
  std::size_t k = 0;
  for (auto _ : state) {
    client.heartbeat("b", events[k], 5.1, true);
    // Going back to the start needs no flush here: the last beat has presses 65535 % 97 = 60 and
    // the first has 0, so the data changes at this step as well.
    if (++k == events.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RawSqliteInsertCommit(benchmark::State& state) {
  // main must have set XDG_DATA_HOME and created the directory, because sqlite3_open creates the
  // file but not its parent.
  const auto path = std::filesystem::path(getenv("XDG_DATA_HOME")) / "raw-bench.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // In WAL mode, FULL makes SQLite sync the log on every commit. A weaker setting would drop the
  // very cost this baseline is there to show.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // The library may call this function several times while it settles on an iteration count, and
  // the file outlives each call, so the table can exist already.
  sqlite3_exec(db,
               "CREATE TABLE IF NOT EXISTS queue (id INTEGER PRIMARY KEY AUTOINCREMENT, "
               "endpoint TEXT NOT NULL, data TEXT NOT NULL)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO queue (endpoint, data) VALUES (?, ?)", -1, &insert, nullptr);
  const auto events = beats(1 << 16, true);
  std::vector<std::string> bodies;
  for (const auto& event : events) bodies.push_back(event.to_json_str());
  const std::string endpoint = "buckets/b/heartbeat?pulsetime=5.1";
  std::size_t k = 0;
  // No transaction is opened, so each successful step commits its own row.
  for (auto _ : state) {
    // A statement that has been stepped must be reset before it takes new bindings. On the first
    // pass this does nothing.
    sqlite3_reset(insert);
    // SQLITE_STATIC makes SQLite keep the pointers without copying, so endpoint and bodies must
    // stay unchanged while the statement uses them.
    sqlite3_bind_text(insert, 1, endpoint.data(), int(endpoint.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, bodies[k].data(), int(bodies[k].size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    if (++k == bodies.size()) k = 0;
  }
  // The statement goes first, since sqlite3_close refuses to close a connection that still has one
  // open.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

// Both drain benchmarks use this count, so their items per second compare directly.
constexpr int kDrainCount = 10000;

void BM_Drain10000Queued(benchmark::State& state) {
  hl_testsupport::TestServer server;
  const auto events = beats(kDrainCount, true);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The number gives each pass its own client name and bucket, so none starts with the events of
    // the pass before.
    const std::string name = "bench-drain-" + std::to_string(run++);
    hl_client::HourloomClient client(name, true, "127.0.0.1", std::to_string(server.port()));
    client.create_bucket(name, "os.hid.input");
    // The requests go straight into the queue rather than through heartbeat(), so one request is
    // queued for each of the 10000 events, before the client connects.
    for (const auto& event : events) {
      client.request_queue().add_request(
          hl_client::HourloomClient::heartbeat_endpoint(name, 5.1), event.to_json_dict());
    }
    state.ResumeTiming();
    // The timed part runs from connecting until the queue reports idle. The 1 ms sleep between
    // checks can add about that much to a pass.
    client.connect();
    while (!client.request_queue().idle()) std::this_thread::sleep_for(1ms);
    state.PauseTiming();
    client.disconnect();
    // The timer has to be running again when the loop comes round, as the library stops it itself
    // after the last pass.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDrainCount);
}

// Returning the full byte count tells libcurl the data was taken; any smaller number would abort
// the transfer. Without a callback the replies would be printed to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_Drain10000RawCurl(benchmark::State& state) {
  hl_testsupport::TestServer server;
  const auto events = beats(kDrainCount, true);
  std::vector<std::string> bodies;
  for (const auto& event : events) bodies.push_back(event.to_json_str());
  // One handle serves all the posts, which lets libcurl keep the connection open between them.
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-type: application/json");
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string name = "raw-drain-" + std::to_string(run++);
    hl_client::perform({"POST", server.url() + "/api/0/buckets/" + name, {}, "{}"});
    const std::string url = server.url() + "/api/0/buckets/" + name + "/heartbeat?pulsetime=5.1";
    state.ResumeTiming();
    for (const auto& body : bodies) {
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      // This also turns the request into a POST. libcurl keeps the pointer and does not copy the
      // body, which is why bodies outlives each call.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("post failed");
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations() * kDrainCount);
}

BENCHMARK(BM_QueuedHeartbeatMergeOnly);
// Waiting for the disk uses little CPU time, so wall-clock time is the measure here, as it is for
// the network waits of the drains.
BENCHMARK(BM_QueuedHeartbeatCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawSqliteInsertCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Three passes are fixed because each one already covers 10000 requests and needs its own untimed
// preparation.
BENCHMARK(BM_Drain10000Queued)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Drain10000RawCurl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// Runs in a temporary home so queue files and locks never touch the user's.
int main(int argc, char** argv) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char home[] = "/tmp/hl-queue-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  // The variables are set before any benchmark runs, because the clients and the raw database are
  // created inside the benchmark functions.
  setenv("HOME", home, 1);
  setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(home) + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
  std::filesystem::create_directories(std::string(home) + "/data");
  hl_core::set_root_level(spdlog::level::err);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
