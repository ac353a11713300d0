// The idle-time source of a Windows process: the system's, built at the first call.
#include <memory>

#include "hl_input/idle_windows.hpp"
#include "hl_input/session.hpp"

namespace hl_input {

std::string system_name() { return "Windows"; }

void check_supported_system(const std::string& system) {
  if (system != "Windows") throw UnsupportedPlatform(system);
}

IdleSource& IdleSource::of_this_session() {
  static const std::unique_ptr<IdleSource> source = [] {
    check_supported_system(system_name());
    return std::make_unique<WindowsIdleSource>();
  }();
  return *source;
}

}  // namespace hl_input
