#pragma once
// Module-private step of union_no_overlap, visible to its tests. Internal.

#include <optional>
#include <utility>

#include "hl_core/event.hpp"

namespace hl_transform::detail {

/// Splits `event` at `at` when it lies strictly inside it: two full copies, before and after.
/// Otherwise the event itself and absent.
std::pair<hl_core::Event, std::optional<hl_core::Event>> _split_event(const hl_core::Event& event,
                                                                      hl_core::Instant at);

}  // namespace hl_transform::detail
