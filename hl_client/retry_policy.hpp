#pragma once
// What an answer to a queued data request means for it, and how long to wait before trying
// again: the one retry policy of the request queue.

#include <chrono>
#include <optional>
#include <random>
#include <string_view>

#include "hl_core/timestamp.hpp"

namespace hl_client {

/// What the sender does with a request after an answer (or none).
///
/// - kDelivered: any 2xx. The request is done.
/// - kOutage: the server is not taking requests now, and says nothing about this one: no
///   connection, a broken connection or a deadline (the outcome is then unknown, and the
///   request is checked on the server before it is sent again), any 5xx, 408, 429, and any
///   status that is neither success nor an error (1xx, 3xx: a proxy or a redirect in between).
///   The request stays at the head of the queue and is tried again after a pause; an outage
///   never sets a request aside, however long it lasts.
/// - kBucketGone: 404, which the queue turns into kOutage after creating a registered bucket
///   again, and into kRefused for a bucket it does not know.
/// - kRefused: any other 4xx, a definite "no" to this one request by a server that answers.
///   The request is set aside in the queue file with the reason, never deleted.
enum class Verdict { kDelivered, kOutage, kBucketGone, kRefused };

/// The verdict of an HTTP status.
Verdict verdict_of_status(long status);

/// The pause a Retry-After header asks for at `now`: whole seconds ("120") or an HTTP date
/// ("Wed, 16 Dec 2026 07:00:00 GMT"), at most kMaxRetryAfter, never negative. Absent when the
/// text is empty or neither form.
std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view header,
                                                           hl_core::Instant now);

/// Growing pauses between tries during an outage: `first`, doubling up to `cap`, each with
/// up to a fifth more or less at random so that many clients do not come back at one moment.
/// A Retry-After from the server replaces the pause. reset() after a request gets through.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kMaxRetryAfter = std::chrono::minutes(10);

  explicit Backoff(std::chrono::milliseconds first = std::chrono::milliseconds(500),
                   std::chrono::milliseconds cap = std::chrono::seconds(60));

  /// The pause after one more failure in a row.
  std::chrono::milliseconds next(std::string_view retry_after = {},
                                 hl_core::Instant now = hl_core::now());
  void reset() { failures_ = 0; }
  int failures() const { return failures_; }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds cap_;
  int failures_ = 0;
  std::minstd_rand random_;
};

}  // namespace hl_client
