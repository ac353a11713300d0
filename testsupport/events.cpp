/*
 * Builds events on a time line counted in seconds from one fixed instant and turns them back into
 * short texts for comparison. span_event and describe both go through fixture_zero, so positions
 * read the same in and out.
 */
#include "testsupport/events.hpp"

#include <cmath>

namespace hl_testsupport {

hl_core::Instant fixture_zero() {
  static const auto zero = hl_core::DateTime::parse("2024-03-01T00:00:00Z").to_instant();
  return zero;
}

hl_core::Instant at_seconds(double seconds) {
  // Rounded to whole microseconds, so 1.5 becomes 1500000 ticks and a product just below a whole
  // number is not cut down.
  return fixture_zero() + hl_core::Duration{std::llround(seconds * 1e6)};
}

hl_core::Event span_event(double from, double to, const std::string& label) {
  hl_core::Json data = hl_core::Json::object();
  if (!label.empty()) data["v"] = label;
  return hl_core::Event(nullptr, at_seconds(from), to - from, std::move(data));
}

std::vector<hl_core::Event> random_sequence(std::mt19937& rng, const std::string& label,
                                            int longest, int gap_max) {
  std::vector<hl_core::Event> events;
  int t = std::uniform_int_distribution<int>(0, 5)(rng);
  const int count = std::uniform_int_distribution<int>(0, 8)(rng);
  for (int k = 0; k < count; ++k) {
    const int length = std::uniform_int_distribution<int>(1, longest)(rng);
    events.push_back(span_event(t, t + length, label));
    // An event at 3 of length 4 with a gap of 2 puts the next at 9; a gap of 0 makes them touch.
    t += length + std::uniform_int_distribution<int>(0, gap_max)(rng);
  }
  return events;
}

std::string describe(const hl_core::Event& event) {
  const double from = std::chrono::duration<double>(event.timestamp() - fixture_zero()).count();
  const double to = from + std::chrono::duration<double>(event.duration()).count();
  const auto number = [](double x) {
    // Rounding to six decimals drops floating-point noise, and a trailing .0 is cut: 12.0 becomes
    // 12, 0.5 stays.
    std::string text = hl_core::float_repr(std::round(x * 1e6) / 1e6);
    if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.resize(text.size() - 2);
    return text;
  };
  std::string label;
  if (const auto v = event.data().find("v"); v != event.data().end() && v->is_string()) {
    label = v->get<std::string>();
  }
  return "[" + number(from) + "," + number(to) + "]" + label;
}

std::vector<std::string> describe(const std::vector<hl_core::Event>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(describe(event));
  return out;
}

}  // namespace hl_testsupport
