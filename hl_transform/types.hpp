#pragma once
// Shared types of the event-transform library.

#include <stdexcept>
#include <vector>

#include "hl_core/event.hpp"

namespace hl_transform {

using Events = std::vector<hl_core::Event>;

/// A value of the wrong JSON type where a transform needs a particular one.
class TypeError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A data key that a transform needs is missing.
class KeyError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

/// A regular expression that does not compile; the message names the pattern and the offset.
class RegexError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// A URL that cannot be split (an unbalanced "[" or "]" in its network location).
class UrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace hl_transform
