#pragma once
// Laying one time-ordered event sequence over another.

#include "hl_transform/types.hpp"

namespace hl_transform {

/// Merges two sequences (each in timestamp order) with `events1` taking precedence: its events
/// pass whole, and the event of `events2` each is compared with loses the part under it. One
/// two-pointer merge, so only those pairs are trimmed. Works on copies.
Events union_no_overlap(const Events& events1, const Events& events2);

}  // namespace hl_transform
