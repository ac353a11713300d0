#pragma once
// Folding consecutive heartbeats with equal data into one growing event.

#include <optional>
#include <vector>

#include "hl_core/event.hpp"

namespace hl_transform {

/// Merges `heartbeat` into `last_event` when their data are equal and the heartbeat starts
/// within [last start, last end + pulsetime]. On a merge `last_event`'s duration grows to reach
/// the heartbeat's end (never shrinks) and a pointer to it is returned; otherwise null and
/// `last_event` is unchanged. A negative last duration refuses the merge with a warning.
hl_core::Event* heartbeat_merge(hl_core::Event& last_event, const hl_core::Event& heartbeat,
                                double pulsetime);

/// Folds `events`, in order, with heartbeat_merge. The input is consumed (moved from).
std::vector<hl_core::Event> heartbeat_reduce(std::vector<hl_core::Event>&& events,
                                             double pulsetime);

}  // namespace hl_transform
