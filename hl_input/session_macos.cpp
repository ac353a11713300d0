// The idle-time source of a macOS process: the system's, built at the first call.
#include <sys/utsname.h>

#include <memory>

#include "hl_input/idle_macos.hpp"
#include "hl_input/session.hpp"

namespace hl_input {

std::string system_name() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.sysname;
}

void check_supported_system(const std::string& system) {
  if (system != "Darwin") throw UnsupportedPlatform(system);
}

IdleSource& IdleSource::of_this_session() {
  static const std::unique_ptr<IdleSource> source = [] {
    check_supported_system(system_name());
    return std::make_unique<MacosIdleSource>();
  }();
  return *source;
}

}  // namespace hl_input
