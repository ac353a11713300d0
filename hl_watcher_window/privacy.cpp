#include "hl_watcher_window/privacy.hpp"

#include <algorithm>

#include "hl_core/event.hpp"

namespace hl_watcher_window {
namespace {

constexpr const char* kExcluded = "excluded";

std::vector<hl_transform::Rule> rules(const std::vector<std::string>& patterns, const char* key) {
  std::vector<hl_transform::Rule> out;
  for (const auto& pattern : patterns) {
    out.emplace_back(hl_core::Json{{"regex", pattern}, {"select_keys", {key}}});
  }
  return out;
}

bool any_match(const std::vector<hl_transform::Rule>& rules, const hl_core::Event& event) {
  return std::any_of(rules.begin(), rules.end(), [&](const hl_transform::Rule& rule) {
    try {
      return rule.match(event);
    } catch (const hl_transform::RegexError&) {
      return true;  // a pattern that cannot tell (beyond the engine's limits) hides rather than
                    // shows
    }
  });
}

}  // namespace

Privacy::Privacy(bool exclude_title, const std::vector<std::string>& titles,
                 const std::vector<std::string>& apps)
    : exclude_title_(exclude_title), titles_(rules(titles, "title")), apps_(rules(apps, "app")) {}

Shown Privacy::apply(const std::string& app, const std::string& title) const {
  if (titles_.empty() && apps_.empty()) return {app, exclude_title_ ? kExcluded : title};
  const hl_core::Event event(nullptr, hl_core::Instant{}, hl_core::Duration::zero(),
                             hl_core::Json{{"app", app}, {"title", title}});
  if (any_match(apps_, event)) return {kExcluded, kExcluded};
  if (exclude_title_ || any_match(titles_, event)) return {app, kExcluded};
  return {app, title};
}

}  // namespace hl_watcher_window
