// A watcher killed with SIGKILL at random moments, over and over, loses nothing it had
// committed to its queue, and what it resends merges away on the server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "hl_client/client.hpp"
#include "hl_core/log.hpp"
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

// Runs a watcher from heartbeat `first` on until killed; reports each heartbeat index once its
// heartbeat() call has returned.
pid_t start_watcher(const std::string& port, int first, int report_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  hl_core::set_root_level(spdlog::level::err);
  HourloomClient client("crash-test", true, "127.0.0.1", port);
  client.create_bucket("crash", "os.hid.input", true);
  client.connect();
  for (int k = first;; ++k) {
    client.heartbeat("crash", beat(k), 5.1, true, 10);
    if (write(report_fd, &k, sizeof k) != sizeof k) _exit(3);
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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = start_watcher(port, next, fds[1]);
    close(fds[1]);
    // The kill comes at a random moment after the run has got going, however slow the start
    // (a sanitized build on a loaded machine takes a while).
    int k = -1;
    int last = -1;
    pollfd ready{fds[0], POLLIN, 0};
    while (last < next + 2 && poll(&ready, 1, 30000) == 1 &&
           read(fds[0], &k, sizeof k) == sizeof k) {
      last = k;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 350));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    while (read(fds[0], &k, sizeof k) == sizeof k) last = k;
    close(fds[0]);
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
  // the 10 s commit interval, or a change of data), so the server must cover it.
  for (const auto& [first, last] : rounds) {
    for (int k = first; k < last; ++k) {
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

}  // namespace
}  // namespace hl_client
