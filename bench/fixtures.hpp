#pragma once
// Generated, realistic event lists for the benchmarks: a desktop's window events with app,
// title and (for browsers) url, and AFK events alternating over the same time.

#include <cstddef>

#include "hl_core/event.hpp"
#include "hl_transform/types.hpp"

namespace hl_bench {

/// `count` window events in time order, 1-60 s long with gaps of 0-3 s and a few overlaps.
const hl_transform::Events& window_events(std::size_t count);
/// AFK events alternating "not-afk" / "afk" over the window events' time span, in order.
const hl_transform::Events& afk_events(std::size_t count);
/// Only the "not-afk" AFK events.
const hl_transform::Events& not_afk_events(std::size_t count);
/// The 13 default category rules as rule objects: {path, rule}.
const hl_core::Json& category_rules();

}  // namespace hl_bench
