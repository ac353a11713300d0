#include "hl_client/request_queue.hpp"

#include <utility>

#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"

namespace hl_client {

std::filesystem::path RequestQueue::queue_path(const std::string& client_name, bool testing) {
  const std::filesystem::path dir =
      hl_core::utf8_path(hl_core::get_data_dir("hl-client")) / "queued";
  hl_core::ensure_path_exists(dir);
  hl_core::platform::make_private(dir);
  const std::string suffix =
      std::string(testing ? "-testing" : "") + ".v" + std::to_string(VERSION) + ".sqlite";
  // SQLite keeps "-wal" and "-shm" files beside it.
  return dir / (hl_core::safe_path_component(client_name, suffix.size() + 4) + suffix);
}

RequestQueue::RequestQueue(QueueIdentity identity)
    : outbox_(queue_path(identity.client_name, identity.testing), identity.server_address),
      sender_(outbox_, std::move(identity)) {
  SPDLOG_LOGGER_DEBUG(hl_core::get_logger("hl_client.client"), "queue path '{}'",
                      outbox_.path().string());
}

void RequestQueue::add_requests(
    const std::vector<std::pair<std::string, hl_core::Json>>& requests) {
  outbox_.add(requests, sender_.started());
  sender_.wake();
}

bool RequestQueue::hand_over(const std::string& endpoint, const hl_core::Json& data) {
  if (!sender_.connected() || !outbox_.offer(endpoint, data)) return false;
  sender_.wake();
  return true;
}

}  // namespace hl_client
