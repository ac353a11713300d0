/*
 * Joins consecutive heartbeats with equal data into longer events. heartbeat_reduce moves the
 * first event into its result, then offers each later one to heartbeat_merge, which either
 * stretches the last result in place or returns null. On null the event is appended and becomes
 * the new merge target. Input must already be in time order, since an event starting before the
 * target is refused.
 */
#include "hl_transform/heartbeats.hpp"

#include <cmath>
#include <utility>

#include "hl_core/log.hpp"

namespace hl_transform {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_transform.heartbeats");
  return log;
}

}  // namespace

hl_core::Event* heartbeat_merge(hl_core::Event& last_event, const hl_core::Event& heartbeat,
                                double pulsetime) {
  if (!hl_core::json_equal(std::as_const(last_event).data(), heartbeat.data())) return nullptr;

  const auto pulse = hl_core::seconds_to_duration(pulsetime);
  const auto window_end = last_event.timestamp() + last_event.duration() + pulse;
  if (heartbeat.timestamp() < last_event.timestamp() || heartbeat.timestamp() > window_end) {
    return nullptr;
  }

  // Length measured from the last event's start: 10:00:00 plus 5s, met by a 5s heartbeat at
  // 10:00:08, gives 8 + 5 = 13s, gap included.
  const auto candidate = heartbeat.timestamp() - last_event.timestamp() + heartbeat.duration();
  if (last_event.duration() < hl_core::Duration::zero()) {
    SPDLOG_LOGGER_WARN(logger(),
                       "Merging heartbeats would result in a negative duration, refusing to "
                       "merge.");
    return nullptr;
  }
  if (candidate > last_event.duration()) last_event.set_duration(candidate);
  return &last_event;
}

std::vector<hl_core::Event> heartbeat_reduce(std::vector<hl_core::Event>&& events,
                                             double pulsetime) {
  std::vector<hl_core::Event> reduced;
  if (events.empty()) return reduced;
  reduced.push_back(std::move(events.front()));
  for (std::size_t i = 1; i < events.size(); ++i) {
    // The comparison uses the grown event, so the window moves forward with each merge.
    if (heartbeat_merge(reduced.back(), events[i], pulsetime) == nullptr) {
      reduced.push_back(std::move(events[i]));
    }
  }
  events.clear();
  return reduced;
}

}  // namespace hl_transform
