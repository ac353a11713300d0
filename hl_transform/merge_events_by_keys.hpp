#pragma once
// Summing events per combination of data values.

#include <string>
#include <vector>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// One summary event per distinct combination of the values under `keys` (absent keys leave
/// no mark): the first event's timestamp, the summed duration, and the present keys' values,
/// in order of first appearance. With no keys, the events unchanged. A value that is an object,
/// or an array holding an array or object, is a TypeError.
Events merge_events_by_keys(const Events& events, const std::vector<std::string>& keys);

}  // namespace hl_transform
