#pragma once
// Comparing the time periods of two event sequences.

#include "hl_transform/types.hpp"

namespace hl_transform {

/// The parts of `events` that lie within the periods of `filterevents`: each event clipped to
/// every filter period the walk pairs it with (one piece per pair, keeping the event's id and
/// data), in walk order. Neither sequence is changed or reordered.
Events filter_period_intersect(const Events& events, const Events& filterevents);

/// Events with empty data covering the union of all periods of both sequences, in time order;
/// touching periods merge. A merged run is a copy of its first event with the merged period.
/// An event that merges with nothing is output as it is, and its data is emptied in the
/// caller's sequence as well.
Events period_union(Events& events1, Events& events2);

/// The two sequences merged in (timestamp, duration) order; an event of `events2` equal to the
/// event of `events1` it meets is dropped. The given sequences are not changed.
Events union_(const Events& events1, const Events& events2);

}  // namespace hl_transform
