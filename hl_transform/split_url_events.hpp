#pragma once
// Splitting the "url" of browser events into its parts.

#include <string>
#include <string_view>

#include "hl_transform/types.hpp"

namespace hl_transform {

/// For each event with "url", writes "$protocol", "$domain" (without a leading "www."),
/// "$path", "$params", "$options" (query) and "$identifier" (fragment) into its data, in
/// place, and returns the events. A "url" that is not text is a TypeError; an unbalanced "["
/// or "]" in the network location a UrlError (events before it stay changed).
Events split_url_events(Events& events);
Events split_url_events(Events&& events);

namespace detail {
struct UrlParts {
  std::string scheme, netloc, path, params, query, fragment;
};
/// Splits by the generic syntax without decoding anything; an unbalanced "[" or "]" in the
/// network location is a UrlError. Internal.
UrlParts split_url(std::string_view url);
}  // namespace detail

}  // namespace hl_transform
