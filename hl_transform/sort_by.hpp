#pragma once
// Ordering, slicing and summing event sequences.

#include <cstdint>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// Ascending by timestamp; stable.
Events sort_by_timestamp(const Events& events);
/// Descending by duration (longest first); stable, so equal durations keep their order.
Events sort_by_duration(const Events& events);
/// The first `count` events; a negative count leaves off that many at the end.
Events limit_events(const Events& events, std::int64_t count);
/// The durations as seconds added in order, back to microseconds (nearest, ties to even).
hl_core::Duration sum_durations(const Events& events);
/// `events1`, then `events2`.
Events concat(const Events& events1, const Events& events2);

}  // namespace hl_transform
