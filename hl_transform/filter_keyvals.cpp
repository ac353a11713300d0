/*
 * Selects events by what their data holds under one key, either by comparing JSON values or by
 * searching text with a regular expression. Both functions go through the input once and return
 * copies of the hits, so the caller's sequence stays as it was.
 */
#include "hl_transform/filter_keyvals.hpp"

#include "hl_transform/detail/regex.hpp"

namespace hl_transform {

Events filter_keyvals(const Events& events, const std::string& key, const hl_core::Json& vals,
                      bool exclude) {
  if (!vals.is_array()) throw TypeError("filter_keyvals: vals must be an array");
  Events selected;
  for (const auto& event : events) {
    const auto found = event.data().find(key);
    bool matches = false;
    if (found != event.data().end()) {
      for (const auto& val : vals) {
        if (hl_core::json_equal(*found, val)) {
          matches = true;
          break;
        }
      }
    }
    // Without the key, matches stays false, so such an event is kept only when exclude is set.
    if (matches != exclude) selected.push_back(event);
  }
  return selected;
}

Events filter_keyvals_regex(const Events& events, const std::string& key,
                            const std::string& regex) {
  // Compiled ahead of the loop: an invalid pattern throws even for an empty sequence.
  const detail::Regex pattern(regex);
  Events selected;
  for (const auto& event : events) {
    const auto found = event.data().find(key);
    if (found == event.data().end()) continue;
    if (!found->is_string()) {
      throw TypeError("filter_keyvals_regex: the value under '" + key + "' is " +
                      found->type_name() + ", not text");
    }
    if (pattern.search(found->get_ref<const std::string&>())) selected.push_back(event);
  }
  return selected;
}

}  // namespace hl_transform
