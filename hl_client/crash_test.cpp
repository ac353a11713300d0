// A watcher killed with SIGKILL at random moments, over and over, loses nothing it had
// committed to its queue (a change of data commits at once; an unchanged stretch after its
// first heartbeat only every minute, or to the stretch note while the server is away), and what
// it resends merges away on the server.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_core/log.hpp"
#include "testsupport/child.hpp"
#include "testsupport/events.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/wait.hpp"

namespace hl_client {
namespace {

using namespace std::chrono_literals;
using hl_core::Event;

Event beat(int k) {
  static const char* const kLabels[] = {"A", "B", "C"};
  return hl_testsupport::span_event(5.0 * k, 5.0 * k + 5, kLabels[(k / 5) % 3]);
}

Event long_beat(int k) {
  return hl_testsupport::span_event(5.0 * k, 5.0 * k + 5, (k / 80) % 2 ? "afk" : "not-afk");
}

// The heartbeats of a watcher: short stretches of three labels ("crash"), or long stretches of
// "afk" and "not-afk" in turn, 400 s each ("away").
Event beat_of(const std::string& kind, int k) { return kind == "away" ? long_beat(k) : beat(k); }

// A watcher of kind args[2] from heartbeat args[1] on, against the server on port args[0],
// until killed; prints each heartbeat's index once its heartbeat() call has returned.
HL_TEST_CHILD(crash_watcher) {
  hl_core::set_root_level(spdlog::level::err);
  const std::string& kind = args.at(2);
  HourloomClient client("crash-" + kind, true, "127.0.0.1", args.at(0));
  client.create_bucket(kind, "os.hid.input", true);
  client.connect();
  for (int k = std::stoi(args.at(1));; ++k) {
    client.heartbeat(kind, beat_of(kind, k), 5.1, true, 10);
    std::printf("%d\n", k);
    std::fflush(stdout);
    std::this_thread::sleep_for(1ms);
  }
}

// Runs the watcher of `kind` `count` times, each killed with SIGKILL at a random moment once
// it has returned `least` heartbeats; gives the first and last returned heartbeat of each run.
std::vector<std::pair<int, int>> killed_runs(const std::string& port, const std::string& kind,
                                             int count, int least, unsigned seed,
                                             unsigned spread_ms) {
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> rounds;
  int next = 0;
  for (int round = 0; round < count; ++round) {
    const auto child =
        hl_testsupport::start_child("crash_watcher", {port, std::to_string(next), kind});
    // The kill comes at a random moment after the run has got going, however slow the start
    // (a sanitized build on a loaded machine takes a while).
    int last = -1;
    while (last < next + least) {
      const auto line = child->read_line(30s);
      if (!line) break;
      last = std::stoi(*line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % spread_ms));
    EXPECT_EQ(child->stop(SIGKILL).signal, SIGKILL);
    while (const auto line = child->read_line(5s)) last = std::stoi(*line);
    EXPECT_GE(last, next + least) << "round " << round << " made too little progress";
    rounds.emplace_back(next, last);
    next = last + 1;
  }
  return rounds;
}

// What a last, undisturbed run delivers of what the killed ones left in the queue: the
// bucket's events on the server once the queue is idle.
std::vector<Event> delivered(const std::string& port, const std::string& kind) {
  HourloomClient final_run("crash-" + kind, true, "127.0.0.1", port);
  final_run.create_bucket(kind, "os.hid.input", true);
  final_run.connect();
  hl_testsupport::eventually([&] { return final_run.request_queue().idle(); });
  EXPECT_TRUE(final_run.request_queue().idle());
  auto events = final_run.get_events(kind);
  final_run.disconnect();
  return events;
}

bool covered(const std::vector<Event>& events, const Event& expected) {
  return std::any_of(events.begin(), events.end(), [&](const Event& e) {
    return hl_core::json_equal(e.data(), expected.data()) &&
           e.timestamp() <= expected.timestamp() &&
           expected.timestamp() + expected.duration() <= e.timestamp() + e.duration();
  });
}

// No two events overlap: of equal data only (what is resent merged away), or of any data.
void expect_no_overlap(const std::vector<Event>& events, bool equal_data_only) {
  for (std::size_t a = 0; a < events.size(); ++a) {
    for (std::size_t b = a + 1; b < events.size(); ++b) {
      if (equal_data_only && !hl_core::json_equal(events[a].data(), events[b].data())) continue;
      const bool overlap = events[a].timestamp() < events[b].timestamp() + events[b].duration() &&
                           events[b].timestamp() < events[a].timestamp() + events[a].duration();
      EXPECT_FALSE(overlap) << hl_testsupport::describe(events[a]) << " and "
                            << hl_testsupport::describe(events[b]);
    }
  }
}

TEST(SenderCrash, KilledRunsLoseNothingCommitted) {
  hl_testsupport::TestServer server;
  const std::string port = std::to_string(server.port());
  // Slow posts, so that kills often land while one is in flight.
  server.inject({{"delay_ms", 3}, {"count", 1000000}, {"path", "/heartbeat"}});
  const auto rounds = killed_runs(port, "crash", 6, 2, 2024, 350);
  const auto events = delivered(port, "crash");

  // Every heartbeat of a stretch before the last one of a run was committed by the change of
  // data that ended it, so the server must cover it; of the stretch the run was in when
  // killed, its first heartbeat, committed at once: its growth goes to the file only after a
  // minute, and a kill may take that.
  for (const auto& [first, last] : rounds) {
    for (int k = first; k < last; ++k) {
      if (k / 5 == last / 5 && k % 5 >= 1) continue;
      EXPECT_TRUE(covered(events, beat(k))) << "heartbeat " << k << " lost";
    }
  }
  // Resent requests merged.
  expect_no_overlap(events, true);
}

TEST(SenderCrash, KilledRunsWhileTheServerIsAwayLoseAtMostTheLastThreeMinutesOfAStretch) {
  hl_testsupport::TestServer server;
  const std::string port = std::to_string(server.port());
  server.stop();
  const auto rounds = killed_runs(port, "away", 5, 60, 7, 300);
  server.start();
  const auto events = delivered(port, "away");

  // Every heartbeat is on the server but the last three minutes (36 heartbeats) of each run,
  // which a kill may take before the next note.
  for (const auto& [first, last] : rounds) {
    for (int k = first; k < last - 36; ++k) {
      EXPECT_TRUE(covered(events, long_beat(k))) << "heartbeat " << k << " lost";
    }
  }
  // A note put in line after a newer request would show as an overlap of the two states.
  expect_no_overlap(events, false);
}

}  // namespace
}  // namespace hl_client
