#pragma once
// What an answer to a queued data request means for it, how long to wait before trying again,
// and how a request that may already be on the server is looked for there: the one retry
// policy of the request queue.

#include <chrono>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "hl_core/event.hpp"
#include "hl_core/timestamp.hpp"

namespace hl_client {

/// What the sender does with a request after an answer (or none).
///
/// - kDelivered: any 2xx. The request is done.
/// - kOutage: the server is not taking requests now, and says nothing about this one: no
///   connection, a broken connection or a deadline (the outcome is then unknown, and the
///   request is looked for on the server before it is sent again), any 5xx, 408, 429, and any
///   status that is neither success nor an error (1xx, 3xx: a proxy or a redirect in between).
///   The request stays at the head of the queue and is tried again after a pause; nothing
///   behind it goes first, and an outage never sets a request aside, however long it lasts or
///   however its answers are spread.
/// - kBucketGone: 404, which the queue turns into kOutage after creating a registered bucket
///   again, and into kRefused for a bucket it does not know.
/// - kRefused: any other 4xx, a definite "no" to this one request by a server that answers.
///   The request is set aside in the queue file with the reason, never deleted.
enum class Verdict { kDelivered, kOutage, kBucketGone, kRefused };

/// The verdict of an HTTP status.
Verdict verdict_of_status(long status);

/// The pause a Retry-After header asks for at `now`: whole seconds ("120") or an HTTP date
/// ("Wed, 16 Dec 2026 07:00:00 GMT"), at most Backoff::kMaxRetryAfter, never negative. Absent
/// when the text is empty or neither form.
std::optional<std::chrono::milliseconds> retry_after_pause(std::string_view header,
                                                           hl_core::Instant now);

/// Growing pauses between tries while the server cannot be reached or does not take requests:
/// `first`, doubling up to `cap`, each with up to a fifth more or less at random so that many
/// clients do not come back at one moment. The one curve for connecting and for answers.
/// reset() after a request gets through.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kMaxRetryAfter = std::chrono::minutes(10);

  explicit Backoff(std::chrono::milliseconds first = std::chrono::milliseconds(500),
                   std::chrono::milliseconds cap = std::chrono::seconds(60));

  /// The pause after one more failure in a row. A Retry-After from the server lengthens it (up
  /// to kMaxRetryAfter), never shortens it: "0", a past date or an unreadable value leave the
  /// step as it is, so a server that says "now" cannot make the queue spin.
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

/// Look-ups of a request that may be on the server already (a try got no whole reply, or a run
/// ended while it was out), which go before sending it again:
/// - the look-up's own failures (no connection, 5xx, 408, 429, a redirect) are an outage of
///   the request, waited out with the same backoff;
/// - a 404 means the bucket holds nothing, so the request is not there;
/// - a look-up refused (any other 4xx) or answered with an unreadable list
///   kLookupFailuresBeforeSending times in a row is given up, and the request is sent with a
///   warning that it may now be stored twice: a server that forbids reading cannot hold the
///   queue forever;
/// - that send without a look-up's answer is made once per request, across restarts (the queue
///   file keeps it): should its reply be lost too, the request waits at the head like in an
///   outage, its look-up tried again on the same backoff, until a look-up answers. So a request
///   is stored at most twice.
inline constexpr int kLookupFailuresBeforeSending = 3;

/// The events of a look-up's reply. Read leniently: members this client does not know are
/// ignored, so a newer server's additions never stall the queue. Throws std::runtime_error
/// when the body is not a JSON array of events.
std::vector<hl_core::Event> stored_events(const std::string& body);

/// Whether `stored` (the events the server holds over the span of `sent`) show that the
/// request `sent` arrived.
/// - An insert is stored as it was sent: it is there only when an event has its timestamp,
///   duration and data. Coverage would not do: a 5-s window inside a stored 10-s event of
///   the same data is a window of its own, and skipping it loses it.
/// - A heartbeat is merged by the server into the event before it, so it is there when a
///   stored event with its data covers its span. What stays ambiguous: a later heartbeat of
///   the same data may have grown that event over the span, so a heartbeat that never arrived
///   can count as arrived; the span is covered either way, so nothing is lost by it.
bool already_stored(bool insert, const hl_core::Event& sent,
                    const std::vector<hl_core::Event>& stored);

}  // namespace hl_client
