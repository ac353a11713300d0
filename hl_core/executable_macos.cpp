// The running program's file on macOS.
#include <mach-o/dyld.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::optional<std::filesystem::path> executable_path() {
  std::uint32_t size = 0;
  // Called without room for the path, this only stores the needed size, from which the second
  // call's buffer is built.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  std::error_code ec;
  auto program = std::filesystem::canonical(buffer.data(), ec);  // resolves links and ".."
  // When resolving fails, the path as the loader reported it is still returned.
  if (ec) return std::filesystem::path(buffer.data());
  return program;
}

void release_idle_memory() { release_free_memory(); }

}  // namespace hl_core::platform
