// A watcher killed with SIGKILL at random moments, over and over, loses nothing it had
// committed to its queue (a change of data commits at once; an unchanged stretch after its
// first interval only every minute, or to the stretch note while the server is away), and what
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

// A watcher from heartbeat args[1] on, against the server on port args[0], until killed; prints
// each heartbeat's index once its heartbeat() call has returned.
HL_TEST_CHILD(crash_watcher) {
  hl_core::set_root_level(spdlog::level::err);
  HourloomClient client("crash-test", true, "127.0.0.1", args.at(0));
  client.create_bucket("crash", "os.hid.input", true);
  client.connect();
  for (int k = std::stoi(args.at(1));; ++k) {
    client.heartbeat("crash", beat(k), 5.1, true, 10);
    std::printf("%d\n", k);
    std::fflush(stdout);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(SenderCrash, KilledRunsLoseNothingCommitted) {
  hl_testsupport::TestServer server;
  const std::string port = std::to_string(server.port());
  // Slow posts, so that kills often land while one is in flight.
  server.inject({{"delay_ms", 3}, {"count", 1000000}, {"path", "/heartbeat"}});

  std::mt19937 rng(2024);
  std::vector<std::pair<int, int>> rounds;  // first and last returned heartbeat of each run
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    const auto child = hl_testsupport::start_child("crash_watcher", {port, std::to_string(next)});
    // The kill comes at a random moment after the run has got going, however slow the start
    // (a sanitized build on a loaded machine takes a while).
    int last = -1;
    while (last < next + 2) {
      const auto line = child->read_line(30s);
      if (!line) break;
      last = std::stoi(*line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 350));
    ASSERT_EQ(child->stop(SIGKILL).signal, SIGKILL);
    while (const auto line = child->read_line(5s)) last = std::stoi(*line);
    ASSERT_GE(last, next + 2) << "round " << round << " made too little progress";
    rounds.emplace_back(next, last);
    next = last + 1;
  }

  // A last, undisturbed run delivers what the killed ones left in the queue.
  HourloomClient final_run("crash-test", true, "127.0.0.1", port);
  final_run.create_bucket("crash", "os.hid.input", true);
  final_run.connect();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!final_run.request_queue().idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(final_run.request_queue().idle());
  const auto events = final_run.get_events("crash");

  // Every heartbeat but the last of a run was committed by the call after it (a merge reaching
  // the 10 s commit interval, or a change of data), so the server must cover it; except the
  // growth of the stretch the run was in when killed: past its first 10 s, an unchanged
  // stretch is committed only after a minute, and a kill may take that growth.
  for (const auto& [first, last] : rounds) {
    for (int k = first; k < last; ++k) {
      if (k / 5 == last / 5 && k % 5 >= 2) continue;
      const Event expected = beat(k);
      const bool covered = std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return hl_core::json_equal(e.data(), expected.data()) &&
               e.timestamp() <= expected.timestamp() &&
               expected.timestamp() + expected.duration() <= e.timestamp() + e.duration();
      });
      EXPECT_TRUE(covered) << "heartbeat " << k << " lost";
    }
  }
  // Resent requests merged: no two events with equal data overlap.
  for (std::size_t a = 0; a < events.size(); ++a) {
    for (std::size_t b = a + 1; b < events.size(); ++b) {
      if (!hl_core::json_equal(events[a].data(), events[b].data())) continue;
      const bool overlap = events[a].timestamp() < events[b].timestamp() + events[b].duration() &&
                           events[b].timestamp() < events[a].timestamp() + events[a].duration();
      EXPECT_FALSE(overlap) << hl_testsupport::describe(events[a]) << " and "
                            << hl_testsupport::describe(events[b]);
    }
  }
  final_run.disconnect();
}

// A watcher from heartbeat args[1] on, against a server on port args[0] that is away, until
// killed: long unchanged stretches ("afk" and "not-afk" in turn, 400 s each).
HL_TEST_CHILD(away_watcher) {
  hl_core::set_root_level(spdlog::level::err);
  HourloomClient client("crash-away", true, "127.0.0.1", args.at(0));
  client.create_bucket("away", "afkstatus", true);
  client.connect();
  for (int k = std::stoi(args.at(1));; ++k) {
    client.heartbeat("away", long_beat(k), 5.1, true, 10);
    std::printf("%d\n", k);
    std::fflush(stdout);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(SenderCrash, KilledRunsWhileTheServerIsAwayLoseAtMostTheLastThreeMinutesOfAStretch) {
  hl_testsupport::TestServer server;
  const std::string port = std::to_string(server.port());
  server.stop();

  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> rounds;
  int next = 0;
  for (int round = 0; round < 5; ++round) {
    const auto child = hl_testsupport::start_child("away_watcher", {port, std::to_string(next)});
    int last = -1;
    while (last < next + 60) {
      const auto line = child->read_line(30s);
      if (!line) break;
      last = std::stoi(*line);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 300));
    ASSERT_EQ(child->stop(SIGKILL).signal, SIGKILL);
    while (const auto line = child->read_line(5s)) last = std::stoi(*line);
    ASSERT_GE(last, next + 60) << "round " << round << " made too little progress";
    rounds.emplace_back(next, last);
    next = last + 1;
  }

  server.start();
  HourloomClient final_run("crash-away", true, "127.0.0.1", port);
  final_run.create_bucket("away", "afkstatus", true);
  final_run.connect();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!final_run.request_queue().idle() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(final_run.request_queue().idle());
  const auto events = final_run.get_events("away");

  // Every heartbeat is on the server but the last three minutes (36 heartbeats) of each run,
  // which a kill may take before the next note.
  for (const auto& [first, last] : rounds) {
    for (int k = first; k < last - 36; ++k) {
      const Event expected = long_beat(k);
      const bool covered = std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return hl_core::json_equal(e.data(), expected.data()) &&
               e.timestamp() <= expected.timestamp() &&
               expected.timestamp() + expected.duration() <= e.timestamp() + e.duration();
      });
      EXPECT_TRUE(covered) << "heartbeat " << k << " lost";
    }
  }
  // A note put in line after a newer request would show as an overlap of the two states.
  for (std::size_t a = 0; a < events.size(); ++a) {
    for (std::size_t b = a + 1; b < events.size(); ++b) {
      const bool overlap = events[a].timestamp() < events[b].timestamp() + events[b].duration() &&
                           events[b].timestamp() < events[a].timestamp() + events[a].duration();
      EXPECT_FALSE(overlap) << hl_testsupport::describe(events[a]) << " and "
                            << hl_testsupport::describe(events[b]);
    }
  }
  final_run.disconnect();
}

}  // namespace
}  // namespace hl_client
