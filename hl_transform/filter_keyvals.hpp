#pragma once
// Selecting events by the value under a data key.

#include <string>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// The events whose data has `key` with a value equal (as JSON, 1 == 1.0) to one of `vals`; with
/// `exclude`, all the others, including those without `key`. Input order.
Events filter_keyvals(const Events& events, const std::string& key, const hl_core::Json& vals,
                      bool exclude = false);

/// The events whose text under `key` contains a match of `regex` (compiled once, case-sensitive,
/// Unicode). Throws RegexError for an invalid pattern (before looking at any event) and
/// TypeError when a value under `key` is not text.
Events filter_keyvals_regex(const Events& events, const std::string& key,
                            const std::string& regex);

}  // namespace hl_transform
