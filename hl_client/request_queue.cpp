#include "hl_client/request_queue.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "hl_client/client.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"

namespace hl_client {
namespace {

using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_client.request_queue");
  return log;
}

// The bucket of a queued endpoint, "buckets/{id}/heartbeat?..." or "buckets/{id}/events".
std::optional<std::string> bucket_of(const std::string& endpoint) {
  const std::string prefix = "buckets/";
  if (endpoint.rfind(prefix, 0) != 0) return std::nullopt;
  auto end = endpoint.find("/heartbeat", prefix.size());
  if (end == std::string::npos && is_queued_insert(endpoint)) end = endpoint.size() - 7;
  if (end == std::string::npos) return std::nullopt;
  return path_decode(endpoint.substr(prefix.size(), end - prefix.size()));
}

}  // namespace

// What one try of a request came to.
struct RequestQueue::Attempt {
  enum Kind { kDelivered, kAlreadyThere, kOutage, kRetryNow, kRefused, kStopped } kind;
  std::string reason{};
  long status = 0;
  std::string retry_after{};
  bool connection_lost = false;  // no connection, or it broke: buckets are created again
};

bool is_queued_insert(const std::string& endpoint) {
  const std::string suffix = "/events";
  return endpoint.rfind("buckets/", 0) == 0 && endpoint.size() > 8 + suffix.size() &&
         endpoint.compare(endpoint.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         endpoint.find('/', 8) == endpoint.size() - suffix.size();
}

std::filesystem::path RequestQueue::queue_path(const std::string& client_name, bool testing) {
  const std::filesystem::path dir =
      hl_core::utf8_path(hl_core::get_data_dir("hl-client")) / "queued";
  hl_core::ensure_path_exists(dir);
  const std::string suffix =
      std::string(testing ? "-testing" : "") + ".v" + std::to_string(VERSION) + ".sqlite";
  // SQLite keeps "-wal" and "-shm" files beside it.
  return dir / (hl_core::safe_path_component(client_name, suffix.size() + 4) + suffix);
}

RequestQueue::RequestQueue(HourloomClient& owner)
    : client_(owner),
      api_(owner.server_address(), stop_.token(), owner.request_limit()),
      path_(queue_path(owner.client_name(), owner.testing())) {
  SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.client"), "queue path '{}'", path_.string());
}

RequestQueue::~RequestQueue() {
  if (thread_.joinable()) join();
}

PersistQueue& RequestQueue::store() {
  std::call_once(open_once_, [this] {
    persist_queue_ = std::make_unique<PersistQueue>(path_, client_.server_address());
  });
  return *persist_queue_;
}

void RequestQueue::add_request(const std::string& endpoint, const hl_core::Json& data) {
  if (endpoint.find("/heartbeat") == std::string::npos && !is_queued_insert(endpoint)) {
    throw std::invalid_argument("only heartbeats and event inserts can be queued, not '" +
                                endpoint + "'");
  }
  if (!data.is_object()) {
    throw std::invalid_argument("queued request data must be a JSON object");
  }
  store().put({endpoint, hl_core::to_json_text(data)});
  stop_.wake([this] { work_ = true; });
}

void RequestQueue::register_bucket(const std::string& bucket_id, const std::string& event_type) {
  registered_buckets_.push_back({bucket_id, event_type});
}

void RequestQueue::start() {
  if (thread_.joinable()) return;
  set_aside_at_start_ = store().newest_set_aside();
  if (const auto count = store().set_aside_count(); count > 0) {
    SPDLOG_LOGGER_WARN(logger(),
                       "{} requests set aside earlier: they are offered again once the queue "
                       "has drained; they stay in the table dead_letter of {} with the reason",
                       count, path_.string());
  }
  thread_ = std::thread([this] {
    try {
      run();
    } catch (...) {
      // run() handles everything itself; this is the last line of defence of the process.
      SPDLOG_LOGGER_ERROR(logger(), "The request queue stopped after an unexpected error");
    }
  });
}

void RequestQueue::join() {
  if (!thread_.joinable()) {
    throw std::logic_error("the request queue's thread was never started");
  }
  stop();
  thread_.join();
}

void RequestQueue::run() {
  Backoff reconnect(500ms, reconnect_interval_);
  while (!stop_.requested()) {
    try {
      while (!try_connect()) {
        SPDLOG_LOGGER_WARN(logger(), "Not connected to server, {} requests in queue", size());
        pause(reconnect.next());
        if (stop_.requested()) return;
      }
      reconnect.reset();
      while (connected_ && !stop_.requested()) dispatch();
    } catch (const std::exception& error) {
      // A failure of the queue file itself: reported, and tried again shortly rather than
      // ending the thread.
      SPDLOG_LOGGER_ERROR(logger(), "Request queue error, retrying in 1 s: {}", error.what());
      pause(1s);
    }
  }
}

bool RequestQueue::try_connect() {
  try {
    for (const auto& bucket : registered_buckets_) {
      api_._post("buckets/" + path_encode(bucket.id),
                 bucket_creation(client_.client_name(), client_.client_hostname(), bucket.type));
    }
    connected_ = true;
    SPDLOG_LOGGER_INFO(logger(), "Connection to hl-server established by {}",
                       client_.client_name());
  } catch (const RequestError&) {
    connected_ = false;
  }
  return connected_;
}

std::optional<QueuedRequest> RequestQueue::readable(StoredRecord record) {
  hl_core::Json data = hl_core::Json::parse(record.data, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  return QueuedRequest{std::move(record.endpoint), std::move(data), std::move(record.data),
                       record.maybe_sent};
}

std::optional<QueuedRequest> RequestQueue::next_request() {
  while (auto record = store().get()) {
    const std::string text = record->data;
    if (auto request = readable(std::move(*record))) return request;
    // A record that is not JSON cannot be sent, but it is not thrown away either.
    SPDLOG_LOGGER_ERROR(logger(), "Unreadable queue record set aside: {}", text);
    store().set_aside("unreadable queue record");
  }
  return std::nullopt;
}

bool RequestQueue::already_on_server(const QueuedRequest& request) {
  const auto bucket = bucket_of(request.endpoint);
  if (!bucket) return false;
  std::optional<hl_core::Event> parsed;
  try {
    parsed = hl_core::Event::from_json_dict(request.data);
  } catch (const std::exception&) {
    return false;  // the server will say what is wrong with it
  }
  const hl_core::Event& sent = *parsed;
  const hl_core::Instant from = sent.timestamp();
  const hl_core::Instant to = from + sent.duration();
  // A millisecond more, so that a zero-length event still asks for a span.
  const Params params = {{"limit", "-1"},
                         {"start", hl_core::DateTime(from).iso()},
                         {"end", hl_core::DateTime(to + std::chrono::milliseconds(1)).iso()}};
  for (const auto& event :
       events_from_reply(api_._get("buckets/" + path_encode(*bucket) + "/events", params))) {
    if (event.timestamp() <= from && to <= event.timestamp() + event.duration() &&
        hl_core::json_equal(event.data(), sent.data())) {
      return true;
    }
  }
  return false;
}

bool RequestQueue::recreate_bucket(const std::string& endpoint) {
  const auto bucket_id = bucket_of(endpoint).value_or("");
  for (const auto& bucket : registered_buckets_) {
    if (bucket.id != bucket_id) continue;
    SPDLOG_LOGGER_WARN(logger(), "The server lost the bucket {}, creating it again", bucket.id);
    api_._post("buckets/" + path_encode(bucket.id),
               bucket_creation(client_.client_name(), client_.client_hostname(), bucket.type));
    return true;
  }
  return false;
}

// The retry policy applied to one try (see retry_policy.hpp for what each answer means).
RequestQueue::Attempt RequestQueue::attempt(QueuedRequest& request) {
  try {
    if (request.maybe_sent) {
      if (already_on_server(request)) return {Attempt::kAlreadyThere};
      request.maybe_sent = false;
    }
    // An insert takes a list of events.
    const HttpResponse response = api_._post_text(
        request.endpoint,
        is_queued_insert(request.endpoint) ? "[" + request.data_text + "]" : request.data_text);
    if (verdict_of_status(response.status) == Verdict::kDelivered) return {Attempt::kDelivered};
    return {Attempt::kOutage,
            fmt::format("the server answered {} {}", response.status, response.reason),
            response.status};
  } catch (const RequestAborted& error) {
    if (error.may_have_arrived()) request.maybe_sent = true;
    return {Attempt::kStopped};
  } catch (const ConnectError& error) {
    return {Attempt::kOutage, error.what(), 0, {}, true};
  } catch (const HttpStatusError& error) {
    switch (verdict_of_status(error.status())) {
      case Verdict::kBucketGone:
        // The bucket went away while we ran (a server reset): created again, send again.
        if (recreate_bucket(request.endpoint)) return {Attempt::kRetryNow};
        return {Attempt::kRefused, error.what(), error.status()};
      case Verdict::kRefused:
        return {Attempt::kRefused, error.what(), error.status()};
      default:
        return {Attempt::kOutage, error.what(), error.status(), error.retry_after()};
    }
  } catch (const RequestError& error) {
    // Written, and no whole reply: the server may have it; it is looked for before the next
    // send (an insert sent twice would be stored twice).
    if (error.may_have_arrived()) request.maybe_sent = true;
    return {Attempt::kOutage, error.what(), 0, {}, true};
  }
}

void RequestQueue::done() {
  current_.reset();
  has_current_ = false;
  server_errors_ = 0;
  store().task_done();
}

void RequestQueue::pause(std::chrono::milliseconds span) {
  // Cut short by a stop: a program asked to stop (at logout) must not wait it out; the
  // request stays in the file for the next run.
  stop_.sleep_for(span);
}

void RequestQueue::wait_for_work(std::chrono::milliseconds limit) {
  stop_.wait_for(limit, [this] {
    const bool queued = work_;
    work_ = false;
    return queued;
  });
}

// A head request that keeps failing with 5xx: if the next one gets through and the head, tried
// once more, still fails, the server is well and cannot take the head, which is set aside. If
// the head gets through now, the outage just ended. The next one, delivered out of turn, is
// looked for on the server when its turn comes instead of being sent again.
bool RequestQueue::probe_past(const Attempt& head_failure) {
  auto record = store().peek();
  if (!record) return false;
  auto probe = readable(std::move(*record));
  if (!probe) return false;
  const Attempt tried = attempt(*probe);
  const bool through = tried.kind == Attempt::kDelivered || tried.kind == Attempt::kAlreadyThere;
  if (through || probe->maybe_sent) store().mark_next_maybe_sent();
  if (!through) return false;
  const Attempt again = attempt(*current_);
  if (again.kind == Attempt::kDelivered || again.kind == Attempt::kAlreadyThere) {
    done();
    backoff_.reset();
    return true;
  }
  if (again.status < 500 || again.status > 599) return false;
  SPDLOG_LOGGER_ERROR(logger(),
                      "The server takes other requests but keeps failing this one; set aside "
                      "in {}: {}\n{}",
                      path_.string(), current_->data_text, head_failure.reason);
  store().set_aside(head_failure.reason);
  current_.reset();
  has_current_ = false;
  server_errors_ = 0;
  backoff_.reset();
  return true;
}

void RequestQueue::offer_set_aside_again() {
  offered_again_ = true;
  if (set_aside_at_start_ <= 0) return;
  if (const auto count = store().requeue_set_aside(set_aside_at_start_); count > 0) {
    SPDLOG_LOGGER_INFO(logger(), "Offering {} requests set aside earlier again", count);
  }
}

void RequestQueue::dispatch() {
  if (!current_) {
    has_current_ = true;
    current_ = next_request();
    if (!current_) {
      has_current_ = false;
      if (!offered_again_) {
        offer_set_aside_again();
        return;
      }
      // Nothing waits: sleep until a request is queued (or a stop), rather than asking the
      // file five times a second for as long as the program runs. Only this client queues
      // for its server, so a put here is the only way work arrives; the limit is a safety net.
      wait_for_work(10s);
      return;
    }
  }
  const std::string& data_text = current_->data_text;
  const Attempt tried = attempt(*current_);
  switch (tried.kind) {
    case Attempt::kDelivered:
      done();
      backoff_.reset();
      return;
    case Attempt::kAlreadyThere:
      SPDLOG_LOGGER_INFO(logger(), "Already on the server, not sending it again: {}", data_text);
      done();
      backoff_.reset();
      return;
    case Attempt::kRetryNow:
    case Attempt::kStopped:
      return;
    case Attempt::kRefused:
      if (tried.status == 400) {
        SPDLOG_LOGGER_ERROR(logger(), "Bad request, not retrying: {}", data_text);
      } else {
        SPDLOG_LOGGER_ERROR(logger(), "Unknown error, not retrying: {}\n{}", data_text,
                            tried.reason);
      }
      SPDLOG_LOGGER_ERROR(logger(), "Set aside in {}: {}", path_.string(), tried.reason);
      store().set_aside(tried.reason);
      current_.reset();
      has_current_ = false;
      server_errors_ = 0;
      return;
    case Attempt::kOutage:
      break;
  }
  if (tried.status == 500) {
    SPDLOG_LOGGER_ERROR(logger(), "Internal server error, retrying: {}", data_text);
  } else if (tried.status != 0 && (tried.status < 400 || tried.status > 599)) {
    SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, which is no success; keeping the "
                                  "request and retrying: {}",
                        tried.status, data_text);
  } else if (tried.status != 0) {
    SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, retrying: {}", tried.status, data_text);
  } else if (tried.connection_lost && !current_->maybe_sent) {
    SPDLOG_LOGGER_WARN(logger(),
                       "Connection refused or timeout, will queue requests until connection is "
                       "available.");
  } else {
    SPDLOG_LOGGER_WARN(logger(), "No whole reply, will look for the request on the server "
                                 "before sending it again: {}",
                       tried.reason);
  }
  if (tried.status >= 500 && tried.status <= 599 && ++server_errors_ >= kProbeAfter &&
      probe_past(tried)) {
    return;
  }
  if (tried.connection_lost) connected_ = false;
  pause(backoff_.next(tried.retry_after));
}

}  // namespace hl_client
