#include "hl_watcher_input/sampler.hpp"

#include <chrono>
#include <cstdint>

#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_watcher_input/input_watcher.hpp"

namespace hl_watcher_input {
namespace {

using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_watcher_input.main");
  return log;
}

double epoch_seconds(hl_core::Instant instant) {
  return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

}  // namespace

Sampler::Sampler(hl_core::Clock& clock, bool testing)
    : clock_(clock), client_("hl-watcher-input", testing) {
  client_.set_stop_token(clock_.stop_token());
  bucket_id_ = client_.client_name() + "_" + client_.client_hostname();
  // Created by the queue's thread on every connection, so that nothing here waits for the
  // server: whatever it answers at start (down, starting, slow), counting begins at once and
  // the windows queue until it takes them. A server reset while this runs gets the bucket
  // again on reconnecting.
  client_.create_bucket(bucket_id_, "os.hid.input", true);
  client_.connect();
  // At the end of a session the display goes; where nothing signals us then, staying would
  // keep the lock from the next session's watcher.
  const auto on_gone = [this] {
    if (display_gone_.exchange(true)) return;
    SPDLOG_LOGGER_INFO(logger(), "The X display is gone (the session ended); stopping");
    clock_.stop();
  };
  keyboard_.on_source_gone(on_gone);
  mouse_.on_source_gone(on_gone);
  keyboard_.start();
  mouse_.start();
}

hl_core::Json Sampler::pending() {
  hl_core::Json counts = keyboard_.counts();
  counts.update(mouse_.counts());
  return counts;
}

void Sampler::run() {
  WindowLine line(clock_.now(), clock_.monotonic());
  bool running = true;
  bool idle = false;
  std::uint64_t idle_windows = 0;  // windows without input in this stretch
  while (running) {
    const hl_core::Instant now = clock_.now();
    const hl_core::Duration span = std::chrono::duration_cast<hl_core::Duration>(
        std::chrono::duration<double>(sleep_to_next_window(epoch_seconds(now))));
    const hl_core::Duration planned_end = clock_.monotonic() + span;
    // A span, not a deadline: a wall clock stepped back must not hold the loop for the step.
    running = clock_.sleep_for(span);
    const hl_core::Instant woke = clock_.now();
    const WindowLine::Window window = line.close(planned_end, woke, clock_.monotonic());
    // On a stop the window so far is sent too: what the user did up to logout counts.
    hl_core::Json data = keyboard_.next_event();
    data.update(mouse_.next_event());
    const hl_core::Event event(nullptr, window.start, window.end - window.start, data);
    const double pulsetime = pulse_time_for(data);
    if (pulsetime != 0) {
      // Said once a stretch at INFO: a line every five seconds of an idle day would keep the
      // disk under the log awake for nothing.
      // Again every ten minutes of a stretch: what its sends and the sender's tries touched.
      const bool trim = !idle || ++idle_windows % 120 == 0;
      if (idle) {
        SPDLOG_LOGGER_DEBUG(logger(), "No new input");
      } else {
        SPDLOG_LOGGER_INFO(logger(), "No new input");
      }
      idle = true;
      client_.heartbeat(bucket_id_, event, pulsetime, true);
      if (trim) hl_core::platform::release_idle_memory();
    } else {
      idle = false;
      idle_windows = 0;
      SPDLOG_LOGGER_INFO(logger(), "New input: {}", hl_core::to_string(event));
      // Inserted, not sent as a heartbeat: two windows of equal counts side by side would
      // merge into one and lose the second's counts.
      client_.queue_event(bucket_id_, event);
    }
  }
  // Everything held for merging goes to the queue file; a connected sender gets a moment to
  // deliver it at once.
  client_.finish(1s);
}

}  // namespace hl_watcher_input
