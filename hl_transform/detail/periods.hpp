#pragma once
// Module-private steps of the period functions, visible to their tests. Internal.

#include <functional>
#include <vector>

#include "hl_transform/types.hpp"
#include "spanlet/spanlet.hpp"

namespace hl_transform::detail {

/// From the event's timestamp to its end.
spanlet::Spanlet _get_event_period(const hl_core::Event& event);

/// A full copy of `event` moved onto `period`.
hl_core::Event _replace_event_period(const hl_core::Event& event, const spanlet::Spanlet& period);

/// The events of a sequence in timestamp order (stable), as pointers: sorting these is what
/// sorting a copy of the sequence would give, without copying a single event.
std::vector<const hl_core::Event*> sorted_by_time(const Events& events);

/// Sorts both sequences in place by timestamp (stable) and calls `emit` for every intersection
/// triple of the two-pointer walk, in walk order.
void _intersecting_eventpairs(
    std::vector<const hl_core::Event*>& events1, std::vector<const hl_core::Event*>& events2,
    const std::function<void(const hl_core::Event&, const hl_core::Event&,
                             const spanlet::Spanlet&)>& emit);

}  // namespace hl_transform::detail
