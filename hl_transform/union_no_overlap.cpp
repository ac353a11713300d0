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
  const Events first = events1;
  Events second = events2;
  // A piece that logically stands at position j of `second`, in front of second[j]. Holding it
  // here instead of inserting into the vector keeps the merge linear.
  std::unique_ptr<hl_core::Event> front;

  Events result;
  result.reserve(first.size() + second.size());
  std::size_t i = 0;
  std::size_t j = 0;
  auto e2_at = [&]() -> hl_core::Event& { return front ? *front : second[j]; };
  auto advance_j = [&] {
    if (front) {
      front.reset();
    } else {
      ++j;
    }
  };
  while (i < first.size() && (front || j < second.size())) {
    const hl_core::Event& e1 = first[i];
    hl_core::Event& e2 = e2_at();
    const auto p1 = detail::_get_event_period(e1);
    const auto p2 = detail::_get_event_period(e2);
    if (p1.intersects(p2)) {
      if (e1.timestamp() <= e2.timestamp()) {
        result.push_back(e1);
        ++i;
        auto [piece, rest] = detail::_split_event(e2, p1.end());
        if (rest) {
          e2 = std::move(*rest);  // replaces e2 where it stands; j stays
        } else {
          advance_j();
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
  result.insert(result.end(), first.begin() + std::ptrdiff_t(i), first.end());
  if (front) result.push_back(std::move(*front));
  for (; j < second.size(); ++j) result.push_back(std::move(second[j]));
  return result;
}

}  // namespace hl_transform
