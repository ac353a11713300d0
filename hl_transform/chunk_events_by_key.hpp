#pragma once
// Grouping runs of events that share a data value.

#include <string>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// Chunks of consecutive events with an equal value under `key` whose gap to the chunk's end is
/// less than `pulsetime` seconds: the first member's timestamp, the summed duration, and data
/// {key: value, "subevents": [members' JSON forms]}. Stops at the first event without `key`.
Events chunk_events_by_key(const Events& events, const std::string& key, double pulsetime = 5.0);

}  // namespace hl_transform
