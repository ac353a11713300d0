/*
 * Orders, cuts, sums and joins event sequences, returning new values and leaving the arguments as
 * they were. The functions are independent of each other and accept empty input.
 */
#include "hl_transform/sort_by.hpp"

#include <algorithm>
#include <cmath>

#include "hl_transform/detail/sorting.hpp"

namespace hl_transform {

Events sort_by_timestamp(const Events& events) {
  Events sorted = events;
  detail::stable_sort_if_needed(sorted.begin(), sorted.end());
  return sorted;
}

Events sort_by_duration(const Events& events) {
  Events sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const hl_core::Event& a, const hl_core::Event& b) {
                     // The comparison must be strict: with >=, equal durations would each precede
                     // the other, which std::stable_sort does not allow.
                     return a.duration() > b.duration();
                   });
  return sorted;
}

Events limit_events(const Events& events, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(events.size());
  // For three events, -1 gives 3 - 1 = 2 and -10 is clamped from -7 to 0; a count above the size
  // stops at the size.
  const std::int64_t end = count >= 0 ? std::min(count, size) : std::max<std::int64_t>(size + count, 0);
  return Events(events.begin(), events.begin() + end);
}

hl_core::Duration sum_durations(const Events& events) {
  // Adding in seconds leaves binary noise, such as 0.1 + 0.2 + 0.3 = 0.6000000000000001, which the
  // rounding below removes. An oversized total is rejected by seconds_to_duration.
  double total = 0;
  for (const auto& event : events) {
    total += std::chrono::duration<double>(event.duration()).count();
  }
  // nearbyint rounds to nearest with ties to even in the default rounding mode.
  return hl_core::seconds_to_duration(std::nearbyint(total * 1e6) / 1e6);
}

Events concat(const Events& events1, const Events& events2) {
  Events joined;
  joined.reserve(events1.size() + events2.size());
  joined.insert(joined.end(), events1.begin(), events1.end());
  joined.insert(joined.end(), events2.begin(), events2.end());
  return joined;
}

}  // namespace hl_transform
