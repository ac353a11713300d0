#include "hl_client/request_queue.hpp"

#include <stdexcept>

#include "hl_client/client.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"

namespace hl_client {

std::filesystem::path RequestQueue::queue_path(const std::string& client_name, bool testing) {
  const std::filesystem::path dir =
      std::filesystem::path(hl_core::get_data_dir("hl-client")) / "queued";
  hl_core::ensure_path_exists(dir);
  const std::string name = hl_core::safe_path_component(client_name) +
                           (testing ? "-testing" : "") + ".v" + std::to_string(VERSION) +
                           ".sqlite";
  return dir / name;
}

RequestQueue::RequestQueue(HourloomClient& owner) : client(owner) {
  const auto path = queue_path(client.client_name(), client.testing());
  SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.client"), "queue path '{}'", path.string());
  _persistqueue = std::make_unique<PersistQueue>(path);
}

void RequestQueue::add_request(const std::string& endpoint, const hl_core::Json& data) {
  if (endpoint.find("/heartbeat") == std::string::npos) {
    throw std::invalid_argument("only heartbeats can be queued, not '" + endpoint + "'");
  }
  if (!data.is_object()) {
    throw std::invalid_argument("queued request data must be a JSON object");
  }
  _persistqueue->put({endpoint, hl_core::to_json_text(data)});
}

void RequestQueue::register_bucket(const std::string& bucket_id, const std::string& event_type) {
  _registered_buckets.push_back({bucket_id, event_type});
}

}  // namespace hl_client
