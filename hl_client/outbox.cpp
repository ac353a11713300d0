#include "hl_client/outbox.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "hl_client/url.hpp"
#include "hl_core/log.hpp"

namespace hl_client {
namespace {

// The queue's parts log as one module: their lines tell one story.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_client.request_queue");
  return log;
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

std::optional<QueuedRequest> readable(StoredRecord record) {
  hl_core::Json data = hl_core::Json::parse(record.data, nullptr, false);
  if (!data.is_object()) return std::nullopt;
  return QueuedRequest{std::move(record.endpoint), std::move(data), std::move(record.data),
                       record.maybe_sent, record.sent_blind};
}

}  // namespace

bool is_queued_insert(const std::string& endpoint) {
  const std::string suffix = "/events";
  return endpoint.rfind("buckets/", 0) == 0 && endpoint.size() > 8 + suffix.size() &&
         endpoint.compare(endpoint.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         endpoint.find('/', 8) == endpoint.size() - suffix.size();
}

std::optional<std::string> queued_bucket(const std::string& endpoint) {
  const std::string prefix = "buckets/";
  if (endpoint.rfind(prefix, 0) != 0) return std::nullopt;
  auto end = endpoint.find("/heartbeat", prefix.size());
  if (end == std::string::npos && is_queued_insert(endpoint)) end = endpoint.size() - 7;
  if (end == std::string::npos) return std::nullopt;
  return path_decode(endpoint.substr(prefix.size(), end - prefix.size()));
}

Outbox::Outbox(std::filesystem::path path, std::string server)
    : path_(std::move(path)),
      server_(std::move(server)),
      note_(stretch_note_path(path_, server_)) {}

Outbox::~Outbox() {
  std::lock_guard lock(mutex_);
  // The end of the run: a lock is worth waiting for here, as SQLite's opening does.
  write_held(std::chrono::seconds(5), true, false);
  if (!held_.empty()) {
    SPDLOG_LOGGER_ERROR(logger(),
                        "{} requests held in memory could not be written to the queue "
                        "file and are lost",
                        held_.size());
  }
}

PersistQueue& Outbox::store() {
  std::call_once(open_once_, [this] {
    store_ = std::make_unique<PersistQueue>(path_, server_);
    recover_note();
  });
  return *store_;
}

// Under open_once_. Takes up a note left by a run that ended without committing its
// stretches, and makes the note file at the first start, so that no note pays for making it.
void Outbox::recover_note() {
  try {
    const auto content = note_.read();
    note_.prepare();
    if (!content || content->entries.empty()) return;
    for (const auto& entry : content->entries) {
      // A request of the bucket queued after the note committed the stretch itself.
      if (store_->queued_after(content->after, bucket_prefix(entry.endpoint))) continue;
      store_->put({entry.endpoint, entry.data, true});
      SPDLOG_LOGGER_INFO(logger(),
                         "Queued the growth of a stretch that the last run noted "
                         "and did not commit: {}",
                         entry.data);
    }
    note_.write({store_->newest_id(), {}});
  } catch (const std::exception& error) {
    // Kept for the next start.
    SPDLOG_LOGGER_WARN(logger(), "Cannot take up the stretch note {}: {}", note_.path().string(),
                       error.what());
  }
}

bool Outbox::note_stretch(const std::string& endpoint, const hl_core::Json& data) {
  const auto bucket = queued_bucket(endpoint);
  if (!bucket || is_queued_insert(endpoint)) {
    throw std::invalid_argument("only heartbeats can be noted, not '" + endpoint + "'");
  }
  noted_[*bucket] = {endpoint, hl_core::to_json_text(data)};
  try {
    StretchNote::Content content{store().newest_id(), {}};
    for (const auto& noted : noted_) content.entries.push_back(noted.second);
    note_.write(content);
    return true;
  } catch (const std::exception& error) {
    if (!std::exchange(note_failure_said_, true)) {
      SPDLOG_LOGGER_WARN(logger(),
                         "Cannot write the stretch note, committing stretches to the "
                         "queue file instead: {}",
                         error.what());
    }
    return false;
  }
}

// A request of the endpoint's bucket is in the file: the note's entry for it is spent.
void Outbox::end_note_entry(const std::string& endpoint) {
  const auto bucket = queued_bucket(endpoint);
  if (!bucket || noted_.erase(*bucket) == 0 || !noted_.empty()) return;
  try {
    note_.write({store().newest_id(), {}});
  } catch (const std::exception&) {
    // Harmless: the next start finds its entries superseded.
  }
}

void Outbox::add(const std::vector<std::pair<std::string, hl_core::Json>>& requests,
                 bool sent_next) {
  for (const auto& [endpoint, data] : requests) {
    if (endpoint.find("/heartbeat") == std::string::npos && !is_queued_insert(endpoint)) {
      throw std::invalid_argument("only heartbeats and event inserts can be queued, not '" +
                                  endpoint + "'");
    }
    if (!data.is_object()) {
      throw std::invalid_argument("queued request data must be a JSON object");
    }
  }
  bool in_file = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [endpoint, data] : requests) {
      held_.push_back({endpoint, data, hl_core::to_json_text(data)});
    }
    write_held(client_lock_wait(), true, sent_next);
    in_file = held_.empty();
  }
  if (in_file) {
    for (const auto& request : requests) end_note_entry(request.first);
  }
}

std::chrono::milliseconds Outbox::client_lock_wait() const {
  return file_failing_ == Failure::kLocked ? std::chrono::milliseconds(0) : kLockWait;
}

bool Outbox::offer(const std::string& endpoint, const hl_core::Json& data) {
  std::lock_guard lock(mutex_);
  if (head_ != Head::kNone || !held_.empty()) return false;
  try {
    if (!store().empty()) return false;
  } catch (const QueueStoreError&) {
    return false;  // the caller keeps it, and the rule decides where it goes
  }
  held_.push_back({endpoint, data, hl_core::to_json_text(data)});
  return true;
}

// Under mutex_. Writes what is held to the file, oldest first, as far as it takes them; what
// was added together goes in one commit. Not while one of them is out: the file would get the
// rest ahead of it.
void Outbox::write_held(std::chrono::milliseconds lock_wait, bool client_side, bool sent_next) {
  if (head_ == Head::kMemory || held_.empty()) return;
  // A commit of thousands stays a moment long, for the sender's reads between.
  constexpr std::size_t kPerCommit = 1000;
  // A file known to fail is tried with one first: a full disk meets every add.
  std::size_t per_commit = file_failing_ == Failure::kNone ? kPerCommit : 1;
  try {
    for (; !held_.empty(); per_commit = kPerCommit) {
      std::vector<StoredRecord> records;
      for (std::size_t k = 0; k < held_.size() && k < per_commit; ++k) {
        const QueuedRequest& next = held_[k];
        records.push_back({next.endpoint, next.data_text, next.maybe_sent, next.sent_blind});
      }
      store().put_all(records, lock_wait, sent_next);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(records.size()));
    }
    file_works();
  } catch (const QueueStoreError& error) {
    if (client_side || !error.locked()) file_failed(error);
    while (held_.size() > kMaxHeld) {
      held_.pop_front();
      if (held_dropped_++ == 0) {
        SPDLOG_LOGGER_ERROR(logger(), "More than {} requests held; dropping the oldest", kMaxHeld);
      }
    }
  }
}

void Outbox::file_failed(const QueueStoreError& error) {
  const Failure failure = error.locked() ? Failure::kLocked : Failure::kFailing;
  if (file_failing_.exchange(failure) == failure) return;
  if (failure == Failure::kLocked) {
    SPDLOG_LOGGER_WARN(logger(),
                       "The queue file {} is locked by another program; holding requests in "
                       "memory until it is free",
                       path_.string());
  } else {
    SPDLOG_LOGGER_WARN(logger(),
                       "Cannot write the queue file, holding requests in memory until "
                       "it can: {}",
                       error.what());
  }
}

void Outbox::file_works() {
  switch (file_failing_.exchange(Failure::kNone)) {
    case Failure::kNone:
      break;
    case Failure::kFailing:
      SPDLOG_LOGGER_INFO(logger(), "The queue file can be written again");
      break;
    case Failure::kLocked:
      SPDLOG_LOGGER_INFO(logger(), "The queue file {} is free again; requests go to it again",
                         path_.string());
      break;
  }
}

std::deque<QueuedRequest> Outbox::take_held() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_, {});
}

void Outbox::hold(std::deque<QueuedRequest> held) {
  std::lock_guard lock(mutex_);
  held_.insert(held_.begin(), std::make_move_iterator(held.begin()),
               std::make_move_iterator(held.end()));
  write_held(client_lock_wait(), true, false);
}

std::optional<QueuedRequest> Outbox::next() {
  head_ = Head::kFile;
  try {
    while (auto record = store().get()) {
      // A get may have written nothing, which says nothing of a lock.
      if (file_failing_ == Failure::kFailing) file_works();
      const std::string text = record->data;
      if (auto request = readable(std::move(*record))) return request;
      // A record that is not JSON cannot be sent, but it is not thrown away either.
      SPDLOG_LOGGER_ERROR(logger(), "Unreadable queue record set aside: {}", text);
      store().set_aside("unreadable queue record");
    }
    // Nothing waits in the file: what it could not take is next, from memory. Looked at under
    // the lock that writes held requests to the file, so none can slip in ahead between.
    std::lock_guard lock(mutex_);
    if (held_.empty() || !store().empty()) {
      head_ = Head::kNone;
      return std::nullopt;
    }
    QueuedRequest request = std::move(held_.front());
    held_.pop_front();
    head_ = Head::kMemory;
    return request;
  } catch (const QueueStoreError&) {
    head_ = Head::kNone;
    throw;
  }
}

void Outbox::delivered() {
  if (head_ == Head::kMemory) {
    std::lock_guard lock(mutex_);
    head_ = Head::kNone;
    write_held_by_sender(true);
  } else {
    head_ = Head::kNone;
    store().task_done();
  }
}

void Outbox::set_aside(const QueuedRequest& head, const std::string& reason) {
  // Said once it is done: a file that cannot take it yet has it tried again.
  if (head_ == Head::kMemory) {
    store().put_aside({head.endpoint, head.data_text}, reason);
    SPDLOG_LOGGER_ERROR(logger(), "Set aside in {}: {}", path_.string(), reason);
    std::lock_guard lock(mutex_);
    head_ = Head::kNone;
    write_held_by_sender(true);
  } else {
    store().set_aside(reason);
    SPDLOG_LOGGER_ERROR(logger(), "Set aside in {}: {}", path_.string(), reason);
    head_ = Head::kNone;
  }
}

void Outbox::mark_sent_blind(QueuedRequest& head) {
  // One from memory carries the mark itself, into the file when it gets there.
  if (head_ == Head::kFile) store().mark_sent_blind();
  head.sent_blind = true;
}

void Outbox::give_back(std::optional<QueuedRequest>& head) {
  if (!head || head_ != Head::kMemory) return;
  std::lock_guard lock(mutex_);
  held_.push_front(std::move(*head));
  head.reset();
  head_ = Head::kNone;
  write_held_by_sender(false);
}

std::int64_t Outbox::waiting() {
  std::lock_guard lock(mutex_);
  return size() + (head_ != Head::kNone ? 1 : 0) + static_cast<std::int64_t>(held_.size());
}

bool Outbox::idle() {
  std::lock_guard lock(mutex_);
  return store().empty() && head_ == Head::kNone && held_.empty();
}

}  // namespace hl_client
