#include "hl_client/request_queue.hpp"

#include <chrono>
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

RequestQueue::RequestQueue(HourloomClient& owner) : client(owner) {
  const auto path = queue_path(client.client_name(), client.testing());
  SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.client"), "queue path '{}'", path.string());
  path_ = path;
}

RequestQueue::~RequestQueue() {
  if (!thread_.joinable()) return;
  try {
    join();
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(logger(), "Could not stop the request queue: {}", error.what());
  }
}

PersistQueue& RequestQueue::store() {
  std::call_once(open_once_, [this] {
    _persistqueue = std::make_unique<PersistQueue>(path_, client.server_address());
  });
  return *_persistqueue;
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
  _registered_buckets.push_back({bucket_id, event_type});
}

void RequestQueue::start() {
  if (thread_.joinable()) return;
  store();
  thread_ = std::thread([this] {
    set_thread_abort_flag(&abort_);
    try {
      run();
    } catch (...) {
      // run() handles everything itself; this is the last line of defence of the process.
      SPDLOG_LOGGER_ERROR(logger(), "The request queue stopped after an unexpected error");
    }
    std::lock_guard lock(finished_mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  });
}

void RequestQueue::stop() {
  stop_.request();
}

bool RequestQueue::should_stop() {
  return stop_.requested();
}

bool RequestQueue::wait(double seconds) {
  return !stop_.sleep_for(std::chrono::duration<double>(seconds));
}

void RequestQueue::join(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) {
    throw std::logic_error("the request queue's thread was never started");
  }
  stop();
  {
    std::unique_lock lock(finished_mutex_);
    if (!finished_changed_.wait_for(lock, grace, [this] { return finished_; })) {
      SPDLOG_LOGGER_WARN(logger(),
                            "A request is still in flight; cutting it off, it stays queued");
      abort_ = true;
    }
  }
  thread_.join();
}

void RequestQueue::run() {
  while (!should_stop()) {
    try {
      while (!_try_connect()) {
        SPDLOG_LOGGER_WARN(logger(), "Not connected to server, {} requests in queue", size());
        if (wait(_attempt_reconnect_interval)) break;
      }
      while (connected && !should_stop()) _dispatch_request();
    } catch (const std::exception& error) {
      // A failure of the queue file itself, or of bucket creation outside the request errors:
      // reported, and tried again shortly rather than ending the thread.
      SPDLOG_LOGGER_ERROR(logger(), "Request queue error, retrying in 1 s: {}", error.what());
      wait(1.0);
    }
  }
}

bool RequestQueue::_try_connect() {
  try {
    _create_buckets();
    connected = true;
    SPDLOG_LOGGER_INFO(logger(), "Connection to hl-server established by {}",
                       client.client_name());
  } catch (const RequestError&) {
    connected = false;
  }
  return connected;
}

void RequestQueue::_create_buckets() {
  for (const auto& bucket : _registered_buckets) {
    client.create_bucket(bucket.id, bucket.type, false);
  }
}

std::optional<QueuedRequest> RequestQueue::_get_next() {
  while (auto record = store().get()) {
    hl_core::Json data = hl_core::Json::parse(record->data, nullptr, false);
    if (data.is_object()) {
      return QueuedRequest{std::move(record->endpoint), std::move(data), std::move(record->data),
                           record->maybe_sent};
    }
    // Unreadable records cannot be sent; drop them rather than block the queue.
    SPDLOG_LOGGER_ERROR(logger(), "Unknown error, not retrying: {}\nunreadable queue record",
                        record->data);
    store().task_done();
  }
  return std::nullopt;
}

bool RequestQueue::_already_on_server(const QueuedRequest& request) {
  const auto bucket = bucket_of(request.endpoint);
  if (!bucket) return false;
  const std::string& bucket_id = *bucket;
  hl_core::Event heartbeat;
  try {
    heartbeat = hl_core::Event::from_json_dict(request.data);
  } catch (const std::exception&) {
    return false;  // the server will say what is wrong with it
  }
  const hl_core::Instant from = heartbeat.timestamp();
  const hl_core::Instant to = from + heartbeat.duration();
  // A millisecond more, so that a zero-length heartbeat still asks for a span.
  for (const auto& event : client.get_events(bucket_id, -1, hl_core::DateTime(from),
                                             hl_core::DateTime(to + std::chrono::milliseconds(1)))) {
    if (event.timestamp() <= from && to <= event.timestamp() + event.duration() &&
        hl_core::json_equal(event.data(), heartbeat.data())) {
      return true;
    }
  }
  return false;
}

void RequestQueue::wait_for_work(double seconds) {
  stop_.wait_for(std::chrono::duration<double>(seconds), [this] {
    const bool queued = work_;
    work_ = false;
    return queued;
  });
}

void RequestQueue::pause_after_failure() {
  // The pause watches the stop flag: a program that is asked to stop (at logout) must not wait
  // it out; the request stays in the file for the next run.
  wait(0.5);
}

void RequestQueue::_task_done() {
  _current.reset();
  transport_failures_ = 0;
  has_current_ = false;
  store().task_done();
}

bool RequestQueue::count_failure(const RequestError& error) {
  // A request that never gets through would block everything behind it for ever.
  if (++transport_failures_ < kMaxTransportFailures) return true;
  SPDLOG_LOGGER_ERROR(logger(),
                      "Request failed {} times in a row, moved to the dead letters of {}: {}\n{}",
                      transport_failures_, path().string(), _current->data_text, error.what());
  store().dead_letter(error.what());
  _current.reset();
  transport_failures_ = 0;
  has_current_ = false;
  return false;
}

bool RequestQueue::recreate_bucket(const std::string& endpoint) {
  const auto bucket_id = bucket_of(endpoint).value_or("");
  for (const auto& bucket : _registered_buckets) {
    if (bucket.id != bucket_id) continue;
    SPDLOG_LOGGER_WARN(logger(), "The server lost the bucket {}, creating it again", bucket.id);
    client.create_bucket(bucket.id, bucket.type, false);
    return true;
  }
  return false;
}

void RequestQueue::_dispatch_request() {
  if (!_current) {
    has_current_ = true;
    _current = _get_next();
    if (!_current) {
      has_current_ = false;
      // Nothing waits: sleep until a request is queued (or a stop), rather than asking the
      // file five times a second for as long as the program runs. Only this client queues
      // for its server, so a put here is the only way work arrives; the limit is a safety net.
      wait_for_work(10.0);
      return;
    }
  }
  const std::string& data_text = _current->data_text;
  try {
    if (_current->maybe_sent) {
      if (_already_on_server(*_current)) {
        SPDLOG_LOGGER_INFO(logger(), "Already on the server, not sending it again: {}",
                           data_text);
        _task_done();
        return;
      }
      _current->maybe_sent = false;
    }
    // An insert takes a list of events.
    client._post_text(_current->endpoint,
                      is_queued_insert(_current->endpoint) ? "[" + data_text + "]" : data_text);
    _task_done();
  } catch (const RequestAborted&) {
    // Cut off while stopping: kept in the file for the next run.
  } catch (const ConnectError&) {
    connected = false;
    SPDLOG_LOGGER_WARN(logger(),
                       "Connection refused or timeout, will queue requests until connection is "
                       "available.");
    pause_after_failure();
  } catch (const HttpStatusError& error) {
    const long status = error.status();
    if (status == 404 && recreate_bucket(_current->endpoint)) {
      // The bucket went away while we ran (a server reset): it is there again, send again.
      count_failure(error);
    } else if (status >= 500 || status == 408 || status == 429) {
      // "Try again": a server starting up, a proxy in front of it, a server asking for a pause.
      if (status == 500) {
        SPDLOG_LOGGER_ERROR(logger(), "Internal server error, retrying: {}", data_text);
      } else {
        SPDLOG_LOGGER_ERROR(logger(), "Server answered {}, retrying: {}", status, data_text);
      }
      if (count_failure(error)) pause_after_failure();
    } else if (status == 400) {
      SPDLOG_LOGGER_ERROR(logger(), "Bad request, not retrying: {}", data_text);
      _task_done();
    } else {
      SPDLOG_LOGGER_ERROR(logger(), "Unknown error, not retrying: {}\n{}", data_text,
                          error.what());
      _task_done();
    }
  } catch (const RequestError& error) {
    // No reply at all (the connection broke mid-request): the server may not have the
    // heartbeat, and sending it again is harmless because heartbeats merge.
    if (!count_failure(error)) return;
    connected = false;
    SPDLOG_LOGGER_WARN(logger(), "Connection lost while sending, will retry the request: {}",
                       error.what());
    pause_after_failure();
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(logger(), "Unknown error, not retrying: {}\n{}", data_text,
                        error.what());
    _task_done();
  }
}

}  // namespace hl_client
