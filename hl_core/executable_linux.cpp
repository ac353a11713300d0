// The running program's file on Linux.
#include <system_error>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return program;
}

}  // namespace hl_core::platform
