/*
 * Cleans the text under one key by running patterns over copies of the events. The patterns are
 * compiled once per call, and an exception discards the copies, so callers see all events
 * simplified or none.
 */
#include "hl_transform/simplify.hpp"

#include "hl_transform/detail/regex.hpp"

namespace hl_transform {

Events simplify_string(const Events& events, const std::string& key) {
  const detail::Regex counter(R"(^\([0-9]+\)\s*)");
  const detail::Regex frame_rate(R"(FPS:\s+[0-9\.]+)");
  const detail::Regex bullet("^(\u25CF|\\*)\\s*");
  Events copies = events;
  for (auto& event : copies) {
    auto& data = event.data();
    const auto found = data.find(key);
    if (found == data.end()) throw KeyError("simplify_string: an event has no '" + key + "'");
    if (!found->is_string()) {
      throw TypeError("simplify_string: the value under '" + key + "' is " + found->type_name() +
                      ", not text");
    }
    // The counter goes first, so "(3) * x" loses both marks, while "* (3) x" keeps its counter
    // because that was not leading at this point.
    std::string text = counter.replace(found->get_ref<const std::string&>(), "", false);
    if (key == "title" && data.contains("app")) {
      text = frame_rate.replace(text, "FPS: ...", true);
      text = bullet.replace(text, "", false);
    }
    *found = std::move(text);
  }
  return copies;
}

}  // namespace hl_transform
