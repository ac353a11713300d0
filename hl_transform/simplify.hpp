#pragma once
// Stripping volatile decorations from window titles.

#include <string>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// Copies of the events with the text under `key` simplified: a leading "(12) " counter
/// removed; and, for key "title" in events with "app", every "FPS: 59.9" made "FPS: ..." and
/// a leading "●" or "*" bullet removed. A missing key is a KeyError, a non-text value a
/// TypeError; the caller's events are unchanged either way.
Events simplify_string(const Events& events, const std::string& key = "title");

}  // namespace hl_transform
