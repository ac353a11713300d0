#include "hl_client/sender.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "hl_client/url.hpp"
#include "hl_core/event.hpp"
#include "hl_core/log.hpp"

namespace hl_client {
namespace {

// The queue's parts log as one module: their lines tell one story.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_client.request_queue");
  return log;
}

// The longest pause between tries of a locked file: soon on once the lock is let go.
constexpr std::chrono::milliseconds kPauseCap{1000};

}  // namespace

// What one try of a request came to.
struct Sender::Attempt {
  Verdict verdict;
  std::string reason{};
  long status = 0;
  std::string retry_after{};
  bool connection_lost = false;  // no connection, or it broke: buckets are created again
  bool no_whole_reply = false;   // written, and no whole reply: looked for before the next send
  bool look_up = false;          // the failure was the look-up's, not the send's
  bool already_there = false;    // delivered: found on the server, not sent again
};

template <class Step>
auto Sender::while_locked(Step&& step) -> decltype(step()) {
  const auto since = std::chrono::steady_clock::now();
  for (auto pause = std::chrono::milliseconds(20);; pause = std::min(2 * pause, kPauseCap)) {
    try {
      return step();
    } catch (const QueueStoreError& error) {
      if (!error.locked() || stop_.requested()) throw;
      if (std::chrono::steady_clock::now() - since >= kLockQuiet) outbox_.file_failed(error);
    }
    stop_.sleep_for(pause);
  }
}

Sender::Sender(Outbox& outbox, QueueIdentity identity)
    : outbox_(outbox),
      identity_(std::move(identity)),
      api_(identity_.server_address, stop_.token(), identity_.request_limit) {}

Sender::~Sender() {
  if (thread_.joinable()) join();
}

void Sender::register_bucket(const std::string& bucket_id, const std::string& event_type) {
  registered_buckets_.push_back({bucket_id, event_type});
}

void Sender::wake() {
  stop_.wake([this] { work_ = true; });
}

bool Sender::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(idle_mutex_);
  idle_changed_.wait_until(lock, deadline, [this] { return !connected_ || outbox_.idle(); });
  return outbox_.idle();
}

void Sender::idle_changed() {
  // Through the waiter's lock, so that a change between its look and its wait is not missed.
  { std::lock_guard lock(idle_mutex_); }
  idle_changed_.notify_all();
}

void Sender::start() {
  if (thread_.joinable()) return;
  set_aside_at_start_ = outbox_.newest_set_aside();
  if (const auto count = outbox_.set_aside_count(); count > 0) {
    SPDLOG_LOGGER_WARN(logger(),
                       "{} requests set aside earlier: they are offered again once the queue "
                       "has drained; they stay in the table dead_letter of {} with the reason",
                       count, outbox_.path().string());
  }
  thread_ = std::thread([this] {
    try {
      run();
    } catch (...) {
      // run() handles everything itself; this is the last line of defence of the process.
      SPDLOG_LOGGER_ERROR(logger(), "The request queue stopped after an unexpected error");
    }
    outbox_.give_back(current_);
    connected_ = false;
    idle_changed();
  });
}

void Sender::join() {
  if (!thread_.joinable()) {
    throw std::logic_error("the request queue's thread was never started");
  }
  stop();
  thread_.join();
}

void Sender::run() {
  while (!stop_.requested()) {
    try {
      if (!connected_) {
        std::string retry_after;
        if (!try_connect(retry_after)) {
          // Said when the outage begins and once an hour while it lasts: a line at every try
          // would keep the disk under the log awake for as long as the server is away.
          const auto now = std::chrono::steady_clock::now();
          if (!outage_said_ || now - *outage_said_ >= std::chrono::hours(1)) {
            SPDLOG_LOGGER_WARN(logger(), "Not connected to server, {} requests in queue",
                               outbox_.waiting());
            outage_said_ = now;
          } else {
            SPDLOG_LOGGER_DEBUG(logger(), "Not connected to server, {} requests in queue",
                                outbox_.waiting());
          }
          stop_.sleep_for(backoff_.next(retry_after));
          continue;
        }
        outage_said_.reset();
      }
      dispatch();
    } catch (const QueueStoreError& error) {
      // The file cannot be read or marked (a full disk): what is in it waits, and so does
      // what is held behind it. Said once; tried again on the same curve as an outage.
      if (stop_.requested()) break;
      outbox_.file_failed(error);
      stop_.sleep_for(backoff_.next());
    }
  }
}

void Sender::create(const Bucket& bucket) {
  api_._post("buckets/" + path_encode(bucket.id),
             bucket_creation(identity_.client_name, identity_.hostname, bucket.type));
}

bool Sender::try_connect(std::string& retry_after) {
  try {
    for (const auto& bucket : registered_buckets_) create(bucket);
    connected_ = true;
    SPDLOG_LOGGER_INFO(logger(), "Connection to hl-server established by {}",
                       identity_.client_name);
  } catch (const HttpStatusError& error) {
    retry_after = error.retry_after();
  } catch (const RequestError&) {
  }
  return connected_;
}

// The look-up before sending a request that may be on the server (see retry_policy.hpp for
// its rules). Absent when the request is to be sent; an attempt when it is there, or when the
// look-up failed in a way that is waited out.
std::optional<Sender::Attempt> Sender::look_up(QueuedRequest& request) {
  const auto bucket = queued_bucket(request.endpoint);
  std::optional<hl_core::Event> sent;
  try {
    sent = hl_core::Event::from_json_dict(request.data);
  } catch (const std::exception&) {
  }
  if (!bucket || !sent) {
    request.maybe_sent = false;  // the server will say what is wrong with it
    return std::nullopt;
  }
  const auto outage = [](const RequestError& error, long status, std::string retry_after) {
    Attempt tried{Verdict::kOutage, error.what(), status, std::move(retry_after)};
    tried.connection_lost = status == 0;
    tried.look_up = true;
    return tried;
  };
  const hl_core::Instant from = sent->timestamp();
  const hl_core::Instant to = from + sent->duration();
  // A millisecond more, so that a zero-length event still asks for a span.
  const Params params = {{"limit", "-1"},
                         {"start", hl_core::DateTime(from).iso()},
                         {"end", hl_core::DateTime(to + std::chrono::milliseconds(1)).iso()}};
  std::string failure;
  try {
    const HttpResponse reply = api_._get("buckets/" + path_encode(*bucket) + "/events", params);
    if (verdict_of_status(reply.status) != Verdict::kDelivered) {
      Attempt tried{Verdict::kOutage,
                    fmt::format("the look-up got {} {}", reply.status, reply.reason), reply.status,
                    reply.retry_after};
      tried.look_up = true;
      return tried;
    }
    if (already_stored(is_queued_insert(request.endpoint), *sent, stored_events(reply.body))) {
      Attempt there{Verdict::kDelivered};
      there.already_there = true;
      return there;
    }
    request.maybe_sent = false;
    return std::nullopt;
  } catch (const RequestAborted&) {
    throw;
  } catch (const HttpStatusError& error) {
    switch (verdict_of_status(error.status())) {
      case Verdict::kBucketGone:
        request.maybe_sent = false;  // the bucket holds nothing
        return std::nullopt;
      case Verdict::kRefused:
        failure = error.what();
        break;
      default:
        return outage(error, error.status(), error.retry_after());
    }
  } catch (const RequestError& error) {
    return outage(error, 0, {});
  } catch (const std::runtime_error& error) {
    failure = error.what();  // an unreadable list
  }
  Attempt failed{Verdict::kOutage, "the look-up failed: " + failure};
  failed.look_up = true;
  if (request.sent_blind) {
    // The one send without an answer is spent: a copy may be there already, so from now on
    // only a look-up that answers lets the queue go on.
    if (!std::exchange(waiting_said_, true)) {
      SPDLOG_LOGGER_WARN(logger(),
                         "The request was sent once without a look-up; waiting for the server's "
                         "look-up to work before anything else is sent: {}",
                         request.data_text);
    }
    return failed;
  }
  if (++lookup_failures_ < kLookupFailuresBeforeSending) return failed;
  // Noted before the send, so that neither this run nor a later one sends it so again; should
  // the file not take the note, nothing is sent.
  while_locked([&] { outbox_.mark_sent_blind(request); });
  SPDLOG_LOGGER_WARN(logger(),
                     "Cannot look on the server for a request that may be there already ({}); "
                     "sending it, so it may now be there twice: {}",
                     failure, request.data_text);
  request.maybe_sent = false;
  return std::nullopt;
}

// The retry policy applied to one try (see retry_policy.hpp for what each answer means).
Sender::Attempt Sender::attempt(QueuedRequest& request) {
  try {
    if (request.maybe_sent) {
      if (auto found = look_up(request)) return *found;
    }
    // An insert takes a list of events.
    const HttpResponse response = api_._post_text(
        request.endpoint,
        is_queued_insert(request.endpoint) ? "[" + request.data_text + "]" : request.data_text);
    const Verdict verdict = verdict_of_status(response.status);
    if (verdict == Verdict::kDelivered) return {verdict};
    return {verdict, fmt::format("the server answered {} {}", response.status, response.reason),
            response.status, response.retry_after};
  } catch (const RequestAborted& error) {
    if (error.may_have_arrived()) request.maybe_sent = true;
    return {Verdict::kOutage, error.what()};  // the stop, which dispatch sees
  } catch (const ConnectError& error) {
    Attempt tried{Verdict::kOutage, error.what()};
    tried.connection_lost = true;
    return tried;
  } catch (const HttpStatusError& error) {
    Attempt tried{verdict_of_status(error.status()), error.what(), error.status(),
                  error.retry_after()};
    if (tried.verdict == Verdict::kBucketGone) return bucket_gone(request.endpoint, tried);
    return tried;
  } catch (const RequestError& error) {
    // Written, and no whole reply: the server may have it; it is looked for before the next
    // send (an insert sent twice would be stored twice).
    if (error.may_have_arrived()) request.maybe_sent = true;
    Attempt tried{Verdict::kOutage, error.what()};
    tried.connection_lost = true;
    tried.no_whole_reply = error.may_have_arrived();
    return tried;
  }
}

// A 404: the server lost a bucket of ours while we ran (a server reset), which is created again
// and the request tried once more after a pause; a bucket we never registered is a refusal.
Sender::Attempt Sender::bucket_gone(const std::string& endpoint, Attempt refused) {
  const auto bucket_id = queued_bucket(endpoint).value_or("");
  for (const auto& bucket : registered_buckets_) {
    if (bucket.id != bucket_id) continue;
    SPDLOG_LOGGER_WARN(logger(), "The server lost the bucket {}, creating it again", bucket.id);
    try {
      create(bucket);
      return refused;
    } catch (const HttpStatusError& error) {
      return {Verdict::kOutage, error.what(), error.status(), error.retry_after()};
    } catch (const RequestError& error) {
      Attempt tried{Verdict::kOutage, error.what()};
      tried.connection_lost = true;
      return tried;
    }
  }
  refused.verdict = Verdict::kRefused;
  return refused;
}

// What was counted about the head request, which has now left.
void Sender::forget_head() {
  lookup_failures_ = 0;
  waiting_said_ = false;
  failing_since_.reset();
  stuck_reported_ = false;
}

void Sender::done() {
  current_.reset();
  outbox_.delivered();
  forget_head();
  backoff_.reset();
  idle_changed();
}

void Sender::set_aside(const std::string& reason) {
  while_locked([&] { outbox_.set_aside(*current_, reason); });
  current_.reset();
  forget_head();
  idle_changed();
}

void Sender::wait_for_work(std::chrono::milliseconds limit) {
  stop_.wait_for(limit, [this] {
    const bool queued = work_;
    work_ = false;
    return queued;
  });
}

void Sender::offer_set_aside_again() {
  offered_again_ = true;
  if (set_aside_at_start_ <= 0) return;
  if (const auto count =
          while_locked([&] { return outbox_.requeue_set_aside(set_aside_at_start_); });
      count > 0) {
    SPDLOG_LOGGER_INFO(logger(), "Offering {} requests set aside earlier again", count);
  }
}

void Sender::log_outage(const Attempt& tried) {
  const std::string& data_text = current_->data_text;
  if (tried.look_up) {
    SPDLOG_LOGGER_WARN(logger(), "Could not look for the request on the server, trying again: {}",
                       tried.reason);
  } else if (tried.status == 500) {
    SPDLOG_LOGGER_ERROR(logger(), "Internal server error, retrying: {}", data_text);
  } else if (tried.status != 0 && (tried.status < 400 || tried.status > 599)) {
    SPDLOG_LOGGER_ERROR(logger(),
                        "Server answered {}, which is no success; keeping the "
                        "request and retrying: {}",
                        tried.status, data_text);
  } else if (tried.status != 0) {
    SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, retrying: {}", tried.status, data_text);
  } else if (tried.no_whole_reply) {
    SPDLOG_LOGGER_WARN(logger(),
                       "No whole reply, will look for the request on the server "
                       "before sending it again: {}",
                       tried.reason);
  } else {
    SPDLOG_LOGGER_WARN(logger(),
                       "Connection refused or timeout, will queue requests until connection is "
                       "available.");
  }
}

// A head that gets nothing but 5xx waits; after long enough, if the server answers another
// call, it is named once, since then the server is well and cannot take this one.
void Sender::note_server_error(const Attempt& tried) {
  if (tried.look_up || tried.status < 500 || tried.status > 599) {
    failing_since_.reset();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!failing_since_) failing_since_ = now;
  if (stuck_reported_ || now - *failing_since_ < stuck_after_) return;
  try {
    api_._get("info");
  } catch (const RequestError&) {
    return;  // the server is failing as a whole: an outage
  }
  stuck_reported_ = true;
  SPDLOG_LOGGER_ERROR(
      logger(),
      "The server has answered only {} to this request for {} min while it "
      "answers other calls; it stays at the head of the queue in {}: {}",
      tried.status, std::chrono::duration_cast<std::chrono::minutes>(now - *failing_since_).count(),
      outbox_.path().string(), current_->data_text);
}

void Sender::dispatch() {
  if (!current_) {
    current_ = while_locked([&] { return outbox_.next(); });
    if (!current_) {
      idle_changed();
      if (std::exchange(delivered_since_drained_, false) && on_drained_) on_drained_();
      if (!offered_again_) {
        offer_set_aside_again();
        return;
      }
      // Nothing waits: sleep until a request is queued (or a stop), rather than asking the
      // file again and again for as long as the program runs. Only this client queues for
      // its server, so a put here is the only way work arrives.
      backoff_.reset();
      wait_for_work(std::chrono::hours(24));
      return;
    }
  }
  const Attempt tried = attempt(*current_);
  if (stop_.requested()) return;  // cut off: it stays, to be looked for if it may have arrived
  switch (tried.verdict) {
    case Verdict::kDelivered:
      if (tried.already_there) {
        SPDLOG_LOGGER_INFO(logger(), "Already on the server, not sending it again: {}",
                           current_->data_text);
      }
      delivered_since_drained_ = true;
      done();
      return;
    case Verdict::kRefused:
      if (tried.status == 400) {
        SPDLOG_LOGGER_ERROR(logger(), "Bad request, not retrying: {}", current_->data_text);
      } else {
        SPDLOG_LOGGER_ERROR(logger(), "Unknown error, not retrying: {}\n{}", current_->data_text,
                            tried.reason);
      }
      set_aside(tried.reason);
      return;
    case Verdict::kBucketGone:  // created again: tried once more after the pause
    case Verdict::kOutage:
      break;
  }
  if (tried.verdict == Verdict::kOutage) log_outage(tried);
  note_server_error(tried);
  if (tried.connection_lost) {
    connected_ = false;
    idle_changed();
  }
  outbox_.give_back(current_);
  // Cut short by a stop: a program asked to stop (at logout) must not wait it out; the
  // request stays in the file for the next run.
  stop_.sleep_for(backoff_.next(tried.retry_after));
}

}  // namespace hl_client
