/*
 * Turns each HTTP status into a verdict, works out how long to pause before the next try, and
 * decides from a server's event list whether an earlier try got through. The pause combines a
 * doubling step held in Backoff with the server's own Retry-After text, and the longer of the two
 * wins. For the look-up, a reply body is first parsed into events, which are then compared with
 * the one that was sent. Only Backoff keeps state between calls; the other functions depend on
 * their arguments alone.
 */
#include "hl_client/retry_policy.hpp"

#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hl_core/json.hpp"

namespace hl_client {

Verdict verdict_of_status(long status) {
  if (status >= 200 && status < 300) return Verdict::kDelivered;
  // The single codes must be tested before the 4xx range below, which would otherwise turn 404,
  // 408 and 429 into refusals.
  if (status == 404) return Verdict::kBucketGone;
  if (status == 408 || status == 429) return Verdict::kOutage;
  if (status >= 400 && status < 500) return Verdict::kRefused;
  return Verdict::kOutage;
}

std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view header,
                                                           hl_core::Instant now) {
  std::string text(header);
  text.erase(0, text.find_first_not_of(" \t"));
  // For all-blank text the first erase empties the string; here npos + 1 wraps to 0, so this erase
  // is harmless.
  text.erase(text.find_last_not_of(" \t") + 1);
  if (text.empty()) return std::nullopt;
  std::chrono::milliseconds pause{};
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // More digits than any sane pause: the cap.
    pause = text.size() > 6 ? Backoff::kMaxRetryAfter : std::chrono::seconds(std::stol(text));
  } else {
    std::istringstream in(text);
    date::sys_seconds when;
    in >> date::parse("%a, %d %b %Y %H:%M:%S GMT", when);
    if (in.fail()) return std::nullopt;
    pause = std::chrono::duration_cast<std::chrono::milliseconds>(when - now);
  }
  // A date already past gives a negative difference, which becomes 0; "900" becomes 600 seconds.
  return std::clamp(pause, std::chrono::milliseconds(0), Backoff::kMaxRetryAfter);
}

Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap)
    : first_(first), cap_(cap), random_(std::random_device{}()) {}

std::chrono::milliseconds Backoff::next(std::string_view retry_after, hl_core::Instant now) {
  ++failures_;
  auto step = first_;
  // With the defaults, failures 1, 2 and 3 give 500, 1000 and 2000 ms; the eighth reaches 64000
  // and is cut to 60000. Stopping at the cap also keeps a long outage from overflowing the step.
  for (int k = 1; k < failures_ && step < cap_; ++k) step *= 2;
  step = std::min(step, cap_);
  std::uniform_real_distribution<double> spread(0.8, 1.2);
  // The spread is applied after the cap, so a 60 s step can become a pause of up to 72 s.
  const std::chrono::milliseconds pause(
      static_cast<std::int64_t>(static_cast<double>(step.count()) * spread(random_)));
  return std::max(pause, retry_after_pause(retry_after, now).value_or(pause));
}

std::vector<hl_core::Event> stored_events(const std::string& body) {
  try {
    const hl_core::Json reply = hl_core::parse_json(body);
    if (!reply.is_array()) throw std::runtime_error("not a JSON array");
    std::vector<hl_core::Event> events;
    events.reserve(reply.size());
    for (const auto& object : reply) {
      if (!object.is_object()) throw std::runtime_error("an event is not a JSON object");
      // Only these four keys are copied, and a missing one stays missing, leaving from_json_dict
      // to judge it.
      hl_core::Json known = hl_core::Json::object();
      for (const char* key : {"id", "timestamp", "duration", "data"}) {
        if (const auto found = object.find(key); found != object.end()) known[key] = *found;
      }
      events.push_back(hl_core::Event::from_json_dict(known));
    }
    return events;
  } catch (const std::exception& error) {
    // The throws above land here too, so callers see one exception type and prefix for every
    // parsing failure.
    throw std::runtime_error(std::string("the server's event list cannot be read: ") +
                             error.what());
  }
}

bool already_stored(bool insert, const hl_core::Event& sent,
                    const std::vector<hl_core::Event>& stored) {
  const hl_core::Instant from = sent.timestamp();
  const hl_core::Instant to = from + sent.duration();
  // Durations travel as seconds in a floating-point number: equal to within a millisecond,
  // the resolution of timestamps.
  const auto near = [](hl_core::Duration a, hl_core::Duration b) {
    return std::chrono::abs(a - b) <= std::chrono::milliseconds(1);
  };
  return std::any_of(stored.begin(), stored.end(), [&](const hl_core::Event& event) {
    if (!hl_core::json_equal(event.data(), sent.data())) return false;
    if (insert) return event.timestamp() == from && near(event.duration(), sent.duration());
    // A stored event from second 0 to 10 covers a heartbeat from 5 to 10, but an insert with that
    // span fails the timestamp test above.
    return event.timestamp() <= from && to <= event.timestamp() + event.duration();
  });
}

}  // namespace hl_client
