#pragma once
// Rule-based classification of events by their data.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_transform/types.hpp"

namespace hl_transform {

namespace detail {
class Regex;
struct RuleMatcher;
}  // namespace detail

/// A category path from the root, such as {"Work", "Programming"}.
using Category = std::vector<std::string>;
using Tag = std::string;

/// A regular expression applied to some or all text values of an event's data.
class Rule {
 public:
  /// From a rule object: "regex" (compiled once here, Unicode, caseless when "ignore_case" is
  /// truthy; absent, null or empty means the rule never matches), "select_keys" (absent: all
  /// values). Other keys are ignored. Throws RegexError for an invalid pattern and TypeError
  /// for a "regex" or "select_keys" of the wrong type.
  explicit Rule(const hl_core::Json& rules);

  /// True when the pattern finds a match in the first candidate text that has one: the values
  /// under `select_keys` in that order, or all data values. Non-text values are skipped.
  bool match(const hl_core::Event& event) const;

  const std::optional<std::vector<std::string>>& select_keys() const { return select_keys_; }
  bool ignore_case() const { return ignore_case_; }
  bool has_regex() const { return regex_ != nullptr; }

 private:
  friend struct detail::RuleMatcher;
  std::shared_ptr<const detail::Regex> regex_;
  std::optional<std::vector<std::string>> select_keys_;
  bool ignore_case_ = false;
};

using CategoryClasses = std::vector<std::pair<Category, Rule>>;
using TagClasses = std::vector<std::pair<Tag, Rule>>;

/// Sets each event's data "$category" to the deepest matching category (the later one among
/// equally deep matches; {"Uncategorized"} when none matches), in place, and returns the events.
Events categorize(Events& events, const CategoryClasses& classes);
/// The same for a sequence the caller hands over.
Events categorize(Events&& events, const CategoryClasses& classes);

/// Sets each event's data "$tags" to the tags of all matching classes, in class order, in
/// place, and returns the events.
Events tag(Events& events, const TagClasses& classes);
Events tag(Events&& events, const TagClasses& classes);

}  // namespace hl_transform
