/*
 * Combines the time periods of two event sequences in three ways: clipping one to the other,
 * covering both with merged periods, and merging them in time order. Each operation sorts first
 * and then needs a single forward pass. Clipping sorts pointers and hands them to a two-pointer
 * walk that reports overlaps through a callback. The cover sorts pointers into the caller's own
 * events because it writes to some of them, while the plain merge sorts full copies.
 */
#include "hl_transform/filter_period_intersect.hpp"

#include <algorithm>

#include "hl_transform/detail/periods.hpp"
#include "hl_transform/detail/sorting.hpp"

namespace hl_transform {
namespace detail {

using hl_core::Event;
using spanlet::Spanlet;

Spanlet _get_event_period(const Event& event) {
  return Spanlet(event.timestamp(), event.timestamp() + event.duration());
}

Event _replace_event_period(const Event& event, const Spanlet& period) {
  Event copy = event;
  copy.set_timestamp(period.start());
  copy.set_duration(period.duration());
  return copy;
}

namespace {
// Compares the events behind the pointers; the default order would sort by address.
bool earlier(const Event* a, const Event* b) { return *a < *b; }
}  // namespace

// The pointers refer into events, so the result must not outlive that sequence or a change that
// moves its elements.
std::vector<const Event*> sorted_by_time(const Events& events) {
  std::vector<const Event*> sorted;
  sorted.reserve(events.size());
  for (const auto& event : events) sorted.push_back(&event);
  // Sequences usually arrive in order already; checking is cheaper than sorting.
  if (!std::is_sorted(sorted.begin(), sorted.end(), earlier)) {
    detail::stable_sort_if_needed(sorted.begin(), sorted.end(), earlier);
  }
  return sorted;
}

// Each step drops the event that can meet nothing further, which holds only while no event
// overlaps another of its own sequence. With [0,10] against [1,2] and [3,4] both pairs are
// emitted: each time the second event ends first, so j advances.
void _intersecting_eventpairs(
    std::vector<const Event*>& events1, std::vector<const Event*>& events2,
    const std::function<void(const Event&, const Event&, const Spanlet&)>& emit) {
  detail::stable_sort_if_needed(events1.begin(), events1.end(), earlier);
  detail::stable_sort_if_needed(events2.begin(), events2.end(), earlier);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < events1.size() && j < events2.size()) {
    const Spanlet p1 = _get_event_period(*events1[i]);
    const Spanlet p2 = _get_event_period(*events2[j]);
    if (const auto ip = p1.intersection(p2)) {
      emit(*events1[i], *events2[j], *ip);
      // On equal ends the first sequence moves on and the second event stays for the next
      // comparison.
      if (p1.end() <= p2.end()) {
        ++i;
      } else {
        ++j;
      }
    } else if (p1.end() <= p2.start()) {
      ++i;
    } else {
      ++j;
    }
  }
}

}  // namespace detail

using hl_core::Event;
using spanlet::Spanlet;

Events filter_period_intersect(const Events& events, const Events& filterevents) {
  auto sorted_events = detail::sorted_by_time(events);
  auto sorted_filters = detail::sorted_by_time(filterevents);
  Events result;
  detail::_intersecting_eventpairs(
      sorted_events, sorted_filters,
      [&result](const Event& e1, const Event&, const Spanlet& ip) {
        result.push_back(detail::_replace_event_period(e1, ip));
      });
  return result;
}

Events period_union(Events& events1, Events& events2) {
  // Sort references, not events: the output needs to know which caller's event stood alone.
  std::vector<Event*> sorted;
  sorted.reserve(events1.size() + events2.size());
  for (auto& event : events1) sorted.push_back(&event);
  for (auto& event : events2) sorted.push_back(&event);
  detail::stable_sort_if_needed(sorted.begin(), sorted.end(),
                   [](const Event* a, const Event* b) { return *a < *b; });

  Events result;
  if (sorted.empty()) return result;
  Event* alone = sorted.front();  // the caller's event while its run has only it
  result.push_back(*sorted.front());
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    const Event& e = *sorted[k];
    // Taken from the output, so it spans the whole run so far: after [0,10] and [2,3], an event
    // starting at 9 still merges.
    const Spanlet last = detail::_get_event_period(result.back());
    const Spanlet period = detail::_get_event_period(e);
    if (!period.gap(last)) {
      result.back() = detail::_replace_event_period(result.back(), period.union_(last));
      // The run now holds several events and lives in a copy, so no caller's event is to be
      // emptied for it.
      alone = nullptr;
    } else {
      if (alone) alone->set_data(hl_core::Json::object());
      alone = sorted[k];
      result.push_back(e);
    }
  }
  // No gap follows the last run, so it is closed here.
  if (alone) alone->set_data(hl_core::Json::object());
  for (auto& event : result) event.set_data(hl_core::Json::object());
  return result;
}

Events union_(const Events& events1, const Events& events2) {
  // Must match the order in which the merge below compares, or heads would be taken out of turn.
  const auto by_time_then_duration = [](const Event& a, const Event& b) {
    return a.timestamp() != b.timestamp() ? a.timestamp() < b.timestamp()
                                          : a.duration() < b.duration();
  };
  Events first = events1;
  Events second = events2;
  detail::stable_sort_if_needed(first.begin(), first.end(), by_time_then_duration);
  detail::stable_sort_if_needed(second.begin(), second.end(), by_time_then_duration);

  Events result;
  result.reserve(first.size() + second.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.size() && j < second.size()) {
    const Event& e1 = first[i];
    const Event& e2 = second[j];
    if (e1 == e2) {
      result.push_back(e1);
      ++i;
      ++j;
    } else if (e1.timestamp() < e2.timestamp()) {
      result.push_back(e1);
      ++i;
    } else if (e1.timestamp() > e2.timestamp()) {
      result.push_back(e2);
      ++j;
    } else if (e1.duration() < e2.duration()) {
      result.push_back(e1);
      ++i;
    } else {
      // Same start, with e2 no longer than e1: at equal lengths but different content, e2 goes
      // first.
      result.push_back(e2);
      ++j;
    }
  }
  result.insert(result.end(), first.begin() + std::ptrdiff_t(i), first.end());
  result.insert(result.end(), second.begin() + std::ptrdiff_t(j), second.end());
  return result;
}

}  // namespace hl_transform
