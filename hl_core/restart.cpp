/*
 * Logs a crash as two ERROR records; restart_on_exception calls it before sleeping and retrying.
 */
#include "hl_core/restart.hpp"

namespace hl_core {

void log_restart(const std::string& name, const std::exception& error) {
  const auto root = get_logger("root");
  SPDLOG_LOGGER_ERROR(root, "{} crashed due to exception, restarting.", name);
  SPDLOG_LOGGER_ERROR(root, "{}", error.what());
}

}  // namespace hl_core
