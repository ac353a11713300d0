#include "hl_client/retry_policy.hpp"

#include <date/date.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

namespace hl_client {

Verdict verdict_of_status(long status) {
  if (status >= 200 && status < 300) return Verdict::kDelivered;
  if (status == 404) return Verdict::kBucketGone;
  if (status == 408 || status == 429) return Verdict::kOutage;
  if (status >= 400 && status < 500) return Verdict::kRefused;
  return Verdict::kOutage;
}

std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view header,
                                                           hl_core::Instant now) {
  std::string text(header);
  text.erase(0, text.find_first_not_of(" \t"));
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
  return std::clamp(pause, std::chrono::milliseconds(0), Backoff::kMaxRetryAfter);
}

Backoff::Backoff(std::chrono::milliseconds first, std::chrono::milliseconds cap)
    : first_(first), cap_(cap), random_(std::random_device{}()) {}

std::chrono::milliseconds Backoff::next(std::string_view retry_after, hl_core::Instant now) {
  ++failures_;
  if (const auto asked = retry_after_pause(retry_after, now)) return *asked;
  auto pause = first_;
  for (int k = 1; k < failures_ && pause < cap_; ++k) pause *= 2;
  pause = std::min(pause, cap_);
  std::uniform_real_distribution<double> spread(0.8, 1.2);
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(static_cast<double>(pause.count()) * spread(random_)));
}

}  // namespace hl_client
