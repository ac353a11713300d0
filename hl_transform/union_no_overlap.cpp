#include "hl_transform/union_no_overlap.hpp"

#include <memory>

#include "hl_transform/detail/periods.hpp"
#include "hl_transform/detail/split.hpp"

namespace hl_transform {
namespace detail {

std::pair<hl_core::Event, std::optional<hl_core::Event>> _split_event(const hl_core::Event& event,
                                                                      hl_core::Instant at) {
  const auto end = event.timestamp() + event.duration();
  if (!(event.timestamp() < at && at < end)) return {event, std::nullopt};
  hl_core::Event first = event;
  first.set_duration(at - event.timestamp());
  hl_core::Event second = event;
  second.set_timestamp(at);
  second.set_duration(end - at);  // from the split instant itself, not the normalised start
  return {std::move(first), std::move(second)};
}

}  // namespace detail

Events union_no_overlap(const Events& events1, const Events& events2) {
  // Events are copied into the output only as they are placed. A piece cut from an event of
  // `events2` stands logically at position j, in front of events2[j]; holding it here instead
  // of inserting into a vector keeps the merge linear.
  std::unique_ptr<hl_core::Event> front;
  Events result;
  result.reserve(events1.size() + events2.size());
  std::size_t i = 0;
  std::size_t j = 0;
  const auto advance_j = [&] {
    if (front) {
      front.reset();
    } else {
      ++j;
    }
  };
  while (i < events1.size() && (front || j < events2.size())) {
    const hl_core::Event& e1 = events1[i];
    const hl_core::Event& e2 = front ? *front : events2[j];
    const auto p1 = detail::_get_event_period(e1);
    const auto p2 = detail::_get_event_period(e2);
    if (p1.intersects(p2)) {
      if (e1.timestamp() <= e2.timestamp()) {
        result.push_back(e1);
        ++i;
        auto [piece, rest] = detail::_split_event(e2, p1.end());
        if (!rest) {
          advance_j();  // nothing of e2 lies beyond e1: discarded whole
        } else if (front) {
          *front = std::move(*rest);  // the rest replaces e2 where it stands
        } else {
          front = std::make_unique<hl_core::Event>(std::move(*rest));
          ++j;
        }
      } else {
        auto [before, rest] = detail::_split_event(e2, e1.timestamp());
        result.push_back(std::move(before));
        advance_j();
        if (rest) front = std::make_unique<hl_core::Event>(std::move(*rest));
      }
    } else if (e1.timestamp() <= e2.timestamp()) {
      result.push_back(e1);
      ++i;
    } else {
      result.push_back(e2);
      advance_j();
    }
  }
  result.insert(result.end(), events1.begin() + std::ptrdiff_t(i), events1.end());
  if (front) result.push_back(std::move(*front));
  result.insert(result.end(), events2.begin() + std::ptrdiff_t(j), events2.end());
  return result;
}

}  // namespace hl_transform
