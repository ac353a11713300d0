#pragma once
// Compact event fixtures: times in seconds from a fixed instant, and a readable rendering.

#include <random>
#include <string>
#include <vector>

#include "hl_core/event.hpp"

namespace hl_testsupport {

/// 2024-03-01T00:00:00Z, the zero of the fixtures.
hl_core::Instant fixture_zero();
hl_core::Instant at_seconds(double seconds);

/// An event from `from` to `to` seconds with data {"v": label} (empty data for "").
hl_core::Event span_event(double from, double to, const std::string& label = "");

/// Up to 8 time-ordered events on whole seconds, 1 to `longest` s long, 0 to `gap_max` s
/// apart (so none overlaps another), all with data {"v": label}.
std::vector<hl_core::Event> random_sequence(std::mt19937& rng, const std::string& label,
                                            int longest, int gap_max);

/// "[from,to]label" per event, times in seconds from fixture_zero, e.g. "[0,12]A".
std::string describe(const hl_core::Event& event);
std::vector<std::string> describe(const std::vector<hl_core::Event>& events);

}  // namespace hl_testsupport
