#include "hl_client/request_queue.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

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

// "buckets/{id}/" of a queued endpoint: what all requests of its bucket start with.
std::string bucket_prefix(const std::string& endpoint) {
  return endpoint.substr(0, endpoint.find('/', 8) + 1);
}

// One note per server, as the file holds the requests of several: "{file}-stretch-{hash}".
std::filesystem::path stretch_note_path(const std::filesystem::path& queue,
                                        const std::string& server) {
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : server) hash = (hash ^ c) * 16777619u;
  std::filesystem::path path = queue;
  path += fmt::format("-stretch-{:08x}", hash);
  return path;
}

}  // namespace

// What one try of a request came to.
struct RequestQueue::Attempt {
  Verdict verdict;
  std::string reason{};
  long status = 0;
  std::string retry_after{};
  bool connection_lost = false;  // no connection, or it broke: buckets are created again
  bool no_whole_reply = false;   // written, and no whole reply: looked for before the next send
  bool look_up = false;          // the failure was the look-up's, not the send's
  bool already_there = false;    // delivered: found on the server, not sent again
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
      path_(queue_path(owner.client_name(), owner.testing())),
      note_(stretch_note_path(path_, owner.server_address())) {
  SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.client"), "queue path '{}'", path_.string());
}

RequestQueue::~RequestQueue() {
  if (thread_.joinable()) join();
  std::lock_guard lock(held_mutex_);
  write_held();
  if (!held_.empty()) {
    SPDLOG_LOGGER_ERROR(logger(), "{} requests held in memory could not be written to the queue "
                                  "file and are lost", held_.size());
  }
}

PersistQueue& RequestQueue::store() {
  std::call_once(open_once_, [this] {
    persist_queue_ = std::make_unique<PersistQueue>(path_, client_.server_address());
    recover_note();
  });
  return *persist_queue_;
}

// Under open_once_. Takes up a note left by a run that ended without committing its
// stretches, and makes the note file at the first start, so that no note pays for making it.
void RequestQueue::recover_note() {
  try {
    const auto content = note_.read();
    note_.prepare();
    if (!content || content->entries.empty()) return;
    for (const auto& entry : content->entries) {
      // A request of the bucket queued after the note committed the stretch itself.
      if (persist_queue_->queued_after(content->after, bucket_prefix(entry.endpoint))) continue;
      persist_queue_->put({entry.endpoint, entry.data, true});
      SPDLOG_LOGGER_INFO(logger(), "Queued the growth of a stretch that the last run noted "
                                   "and did not commit: {}", entry.data);
    }
    note_.write({persist_queue_->newest_id(), {}});
  } catch (const std::exception& error) {
    // Kept for the next start.
    SPDLOG_LOGGER_WARN(logger(), "Cannot take up the stretch note {}: {}",
                       note_.path().string(), error.what());
  }
}

bool RequestQueue::note_stretch(const std::string& endpoint, const hl_core::Json& data) {
  const auto bucket = bucket_of(endpoint);
  if (!bucket || is_queued_insert(endpoint)) {
    throw std::invalid_argument("only heartbeats can be noted, not '" + endpoint + "'");
  }
  std::lock_guard lock(note_mutex_);
  noted_[*bucket] = {endpoint, hl_core::to_json_text(data)};
  try {
    StretchNote::Content content{store().newest_id(), {}};
    for (const auto& noted : noted_) content.entries.push_back(noted.second);
    note_.write(content);
    return true;
  } catch (const std::exception& error) {
    if (!std::exchange(note_failure_said_, true)) {
      SPDLOG_LOGGER_WARN(logger(), "Cannot write the stretch note, committing stretches to the "
                                   "queue file instead: {}", error.what());
    }
    return false;
  }
}

// A request of the endpoint's bucket is in the file: the note's entry for it is spent.
void RequestQueue::end_note_entry(const std::string& endpoint) {
  std::lock_guard lock(note_mutex_);
  const auto bucket = bucket_of(endpoint);
  if (!bucket || noted_.erase(*bucket) == 0 || !noted_.empty()) return;
  try {
    note_.write({store().newest_id(), {}});
  } catch (const std::exception&) {
    // Harmless: the next start finds its entries superseded.
  }
}

void RequestQueue::add_request(const std::string& endpoint, const hl_core::Json& data) {
  if (endpoint.find("/heartbeat") == std::string::npos && !is_queued_insert(endpoint)) {
    throw std::invalid_argument("only heartbeats and event inserts can be queued, not '" +
                                endpoint + "'");
  }
  if (!data.is_object()) {
    throw std::invalid_argument("queued request data must be a JSON object");
  }
  bool in_file = false;
  {
    std::lock_guard lock(held_mutex_);
    held_.push_back({endpoint, data, hl_core::to_json_text(data)});
    write_held();
    in_file = held_.empty();
  }
  if (in_file) end_note_entry(endpoint);
  stop_.wake([this] { work_ = true; });
}

bool RequestQueue::hand_over(const std::string& endpoint, const hl_core::Json& data) {
  {
    std::lock_guard lock(held_mutex_);
    if (!connected_ || held_out_ || !held_.empty() || has_current_ || !store().empty()) {
      return false;
    }
    held_.push_back({endpoint, data, hl_core::to_json_text(data)});
  }
  stop_.wake([this] { work_ = true; });
  return true;
}

// Under held_mutex_. Writes what is held to the file, oldest first, as far as it takes them.
// Not while one of them is out: the file would get the rest ahead of it.
void RequestQueue::write_held() {
  if (held_out_ || held_.empty()) return;
  try {
    while (!held_.empty()) {
      const QueuedRequest& next = held_.front();
      store().put({next.endpoint, next.data_text, next.maybe_sent});
      held_.pop_front();
    }
    note_file_works();
  } catch (const QueueStoreError& error) {
    note_file_failure(error);
    while (held_.size() > kMaxHeld) {
      held_.pop_front();
      if (held_dropped_++ == 0) {
        SPDLOG_LOGGER_ERROR(logger(), "More than {} requests held; dropping the oldest",
                            kMaxHeld);
      }
    }
  }
}

void RequestQueue::note_file_failure(const QueueStoreError& error) {
  if (!file_failing_.exchange(true)) {
    SPDLOG_LOGGER_WARN(logger(), "Cannot write the queue file, holding requests in memory until "
                                 "it can: {}", error.what());
  }
}

void RequestQueue::note_file_works() {
  if (file_failing_.exchange(false)) {
    SPDLOG_LOGGER_INFO(logger(), "The queue file can be written again");
  }
}

std::deque<QueuedRequest> RequestQueue::take_held() {
  std::lock_guard lock(held_mutex_);
  return std::exchange(held_, {});
}

void RequestQueue::hold(std::deque<QueuedRequest> held) {
  std::lock_guard lock(held_mutex_);
  held_.insert(held_.begin(), std::make_move_iterator(held.begin()),
               std::make_move_iterator(held.end()));
  write_held();
}

std::int64_t RequestQueue::waiting() {
  std::lock_guard lock(held_mutex_);
  return size() + (has_current_ && !current_from_memory_ ? 1 : 0) +
         static_cast<std::int64_t>(held_.size()) + (held_out_ ? 1 : 0);
}

bool RequestQueue::idle() {
  std::lock_guard lock(held_mutex_);
  return store().empty() && !has_current_.load() && held_.empty() && !held_out_;
}

bool RequestQueue::wait_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(idle_mutex_);
  idle_changed_.wait_until(lock, deadline, [this] { return !connected_ || idle(); });
  return idle();
}

void RequestQueue::idle_changed() {
  // Through the waiter's lock, so that a change between its look and its wait is not missed.
  { std::lock_guard lock(idle_mutex_); }
  idle_changed_.notify_all();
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
    give_back();
    connected_ = false;
    idle_changed();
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
                               waiting());
            outage_said_ = now;
          } else {
            SPDLOG_LOGGER_DEBUG(logger(), "Not connected to server, {} requests in queue",
                                waiting());
          }
          pause(backoff_.next(retry_after));
          continue;
        }
        outage_said_.reset();
      }
      dispatch();
    } catch (const QueueStoreError& error) {
      // The file cannot be read or marked (a full disk): what is in it waits, and so does
      // what is held behind it. Said once; tried again on the same curve as an outage.
      note_file_failure(error);
      pause(backoff_.next());
    }
  }
}

bool RequestQueue::try_connect(std::string& retry_after) {
  try {
    for (const auto& bucket : registered_buckets_) {
      api_._post("buckets/" + path_encode(bucket.id),
                 bucket_creation(client_.client_name(), client_.client_hostname(), bucket.type));
    }
    connected_ = true;
    SPDLOG_LOGGER_INFO(logger(), "Connection to hl-server established by {}",
                       client_.client_name());
  } catch (const HttpStatusError& error) {
    retry_after = error.retry_after();
  } catch (const RequestError&) {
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
    note_file_works();
    const std::string text = record->data;
    if (auto request = readable(std::move(*record))) {
      current_from_memory_ = false;
      return request;
    }
    // A record that is not JSON cannot be sent, but it is not thrown away either.
    SPDLOG_LOGGER_ERROR(logger(), "Unreadable queue record set aside: {}", text);
    store().set_aside("unreadable queue record");
  }
  // Nothing waits in the file: what it could not take is next, from memory. Looked at under
  // the lock that writes held requests to the file, so none can slip in ahead between.
  std::lock_guard lock(held_mutex_);
  if (held_.empty() || !store().empty()) return std::nullopt;
  QueuedRequest request = std::move(held_.front());
  held_.pop_front();
  held_out_ = true;
  current_from_memory_ = true;
  return request;
}

// A head from memory that did not get through goes back to the front of what is held, so that
// it reaches the file, in its place, as soon as the file takes writes again.
void RequestQueue::give_back() {
  if (!current_ || !current_from_memory_) return;
  std::lock_guard lock(held_mutex_);
  held_.push_front(std::move(*current_));
  current_.reset();
  has_current_ = false;
  held_out_ = false;
  write_held();
}

// The look-up before sending a request that may be on the server (see retry_policy.hpp for
// its rules). Absent when the request is to be sent; an attempt when it is there, or when the
// look-up failed in a way that is waited out.
std::optional<RequestQueue::Attempt> RequestQueue::look_up(QueuedRequest& request) {
  const auto bucket = bucket_of(request.endpoint);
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
      Attempt tried{Verdict::kOutage, fmt::format("the look-up got {} {}", reply.status,
                                                  reply.reason),
                    reply.status, reply.retry_after};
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
  if (++lookup_failures_ < kLookupFailuresBeforeSending) {
    Attempt tried{Verdict::kOutage, "the look-up failed: " + failure};
    tried.look_up = true;
    return tried;
  }
  SPDLOG_LOGGER_WARN(logger(),
                     "Cannot look on the server for a request that may be there already ({}); "
                     "sending it, so it may now be there twice: {}",
                     failure, request.data_text);
  request.maybe_sent = false;
  return std::nullopt;
}

// The retry policy applied to one try (see retry_policy.hpp for what each answer means).
RequestQueue::Attempt RequestQueue::attempt(QueuedRequest& request) {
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
RequestQueue::Attempt RequestQueue::bucket_gone(const std::string& endpoint, Attempt refused) {
  const auto bucket_id = bucket_of(endpoint).value_or("");
  for (const auto& bucket : registered_buckets_) {
    if (bucket.id != bucket_id) continue;
    SPDLOG_LOGGER_WARN(logger(), "The server lost the bucket {}, creating it again", bucket.id);
    try {
      api_._post("buckets/" + path_encode(bucket.id),
                 bucket_creation(client_.client_name(), client_.client_hostname(), bucket.type));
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
void RequestQueue::forget_head() {
  lookup_failures_ = 0;
  failing_since_.reset();
  stuck_reported_ = false;
}

void RequestQueue::done() {
  if (current_from_memory_) {
    std::lock_guard lock(held_mutex_);
    held_out_ = false;
    current_.reset();
    has_current_ = false;
    write_held();
  } else {
    current_.reset();
    has_current_ = false;
    store().task_done();
  }
  forget_head();
  backoff_.reset();
  idle_changed();
}

void RequestQueue::set_aside(const std::string& reason) {
  SPDLOG_LOGGER_ERROR(logger(), "Set aside in {}: {}", path_.string(), reason);
  if (current_from_memory_) {
    store().put_aside({current_->endpoint, current_->data_text}, reason);
    current_from_memory_ = false;  // it is in the file now, so done() has nothing to give back
    std::lock_guard lock(held_mutex_);
    held_out_ = false;
    write_held();
  } else {
    store().set_aside(reason);
  }
  current_.reset();
  has_current_ = false;
  forget_head();
  idle_changed();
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

void RequestQueue::offer_set_aside_again() {
  offered_again_ = true;
  if (set_aside_at_start_ <= 0) return;
  if (const auto count = store().requeue_set_aside(set_aside_at_start_); count > 0) {
    SPDLOG_LOGGER_INFO(logger(), "Offering {} requests set aside earlier again", count);
  }
}

void RequestQueue::log_outage(const Attempt& tried) {
  const std::string& data_text = current_->data_text;
  if (tried.look_up) {
    SPDLOG_LOGGER_WARN(logger(), "Could not look for the request on the server, trying again: {}",
                       tried.reason);
  } else if (tried.status == 500) {
    SPDLOG_LOGGER_ERROR(logger(), "Internal server error, retrying: {}", data_text);
  } else if (tried.status != 0 && (tried.status < 400 || tried.status > 599)) {
    SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, which is no success; keeping the "
                                  "request and retrying: {}",
                        tried.status, data_text);
  } else if (tried.status != 0) {
    SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, retrying: {}", tried.status, data_text);
  } else if (tried.no_whole_reply) {
    SPDLOG_LOGGER_WARN(logger(), "No whole reply, will look for the request on the server "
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
void RequestQueue::note_server_error(const Attempt& tried) {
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
  SPDLOG_LOGGER_ERROR(logger(),
                      "The server has answered only {} to this request for {} min while it "
                      "answers other calls; it stays at the head of the queue in {}: {}",
                      tried.status,
                      std::chrono::duration_cast<std::chrono::minutes>(now - *failing_since_)
                          .count(),
                      path_.string(), current_->data_text);
}

void RequestQueue::dispatch() {
  if (!current_) {
    has_current_ = true;
    try {
      current_ = next_request();
    } catch (const QueueStoreError&) {
      has_current_ = false;
      throw;
    }
    if (!current_) {
      has_current_ = false;
      idle_changed();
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
  give_back();
  pause(backoff_.next(tried.retry_after));
}

}  // namespace hl_client
