#include "hl_client/single_instance.hpp"

#include <cstdio>
#include <cstdlib>

#include "hl_core/log.hpp"

namespace hl_client {

[[noreturn]] void exit_another_instance() {
  auto logger = hl_core::get_logger("hl_client.single_instance");
  SPDLOG_LOGGER_ERROR(logger, "Another instance is already running, quitting.");
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  // Ends at once, whatever other threads do: static destructors racing live threads could
  // turn the status into a crash.
  std::_Exit(255);
}

}  // namespace hl_client
