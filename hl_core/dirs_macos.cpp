// Per-user locations on macOS.
#include <cstdlib>

#include "hl_core/dirs.hpp"

namespace hl_core::platform {

std::filesystem::path user_dir(DirKind kind, const std::string& app) {
  const char* home_env = std::getenv("HOME");
  const std::filesystem::path library = std::filesystem::path(home_env ? home_env : "") / "Library";
  switch (kind) {
    case DirKind::kData:
    case DirKind::kConfig: return library / "Application Support" / app;
    case DirKind::kCache: return library / "Caches" / app;
    case DirKind::kLog: return library / "Logs" / app;
  }
  return {};
}

}  // namespace hl_core::platform
