#pragma once
// Closing small holes in an event sequence.

#include "hl_transform/types.hpp"

namespace hl_transform {

/// Fills gaps of at most `pulsetime` seconds between consecutive events (the longer neighbour
/// takes the whole gap, the earlier on equal lengths), fuses neighbours with equal data, and
/// trims overlaps of less than 0.1 s between neighbours with different data. Larger overlaps
/// are reported once per call and left alone. Works on copies sorted by timestamp; returns
/// only events of positive duration.
Events flood(const Events& events, double pulsetime = 5);

}  // namespace hl_transform
