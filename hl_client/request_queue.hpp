#pragma once
// The store of requests waiting for the server: queued heartbeats in a persistent file and
// bucket registrations to create on connection.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hl_client/persist_queue.hpp"
#include "hl_core/json.hpp"

namespace hl_client {

class HourloomClient;

/// A request waiting in the queue file: a relative endpoint (query string included) and the
/// event's JSON form.
struct QueuedRequest {
  std::string endpoint;
  hl_core::Json data;
};

/// A bucket to create whenever the queue (re)connects.
struct Bucket {
  std::string id;
  std::string type;
};

/// Owned by a client; one per connection period (disconnect replaces it). Opens the client's
/// queue file "{data dir}/hl-client/queued/{name}[-testing].v1.sqlite".
class RequestQueue {
 public:
  static constexpr int VERSION = 1;

  explicit RequestQueue(HourloomClient& client);

  /// Queues a heartbeat request durably. Throws std::invalid_argument when the endpoint is not
  /// a heartbeat's or `data` is not a JSON object; nothing is queued then.
  void add_request(const std::string& endpoint, const hl_core::Json& data);
  /// Registers a bucket to be created on every connection, in registration order.
  void register_bucket(const std::string& bucket_id, const std::string& event_type);

  /// Number of requests waiting in the file.
  std::int64_t size() { return _persistqueue->size(); }
  const std::vector<Bucket>& registered_buckets() const { return _registered_buckets; }
  const std::filesystem::path& path() const { return _persistqueue->path(); }

  /// The queue file of a client name in normal or testing mode.
  static std::filesystem::path queue_path(const std::string& client_name, bool testing);

  HourloomClient& client;
  bool connected = false;

 private:
  std::vector<Bucket> _registered_buckets;
  double _attempt_reconnect_interval = 10.0;
  std::unique_ptr<PersistQueue> _persistqueue;
  std::optional<QueuedRequest> _current;
};

}  // namespace hl_client
