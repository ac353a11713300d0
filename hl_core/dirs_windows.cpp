// Per-user locations on Windows.
#include <cstdlib>

#include "hl_core/dirs.hpp"

namespace hl_core::platform {

std::filesystem::path user_dir(DirKind kind, const std::string& app) {
  const char* local = std::getenv("LOCALAPPDATA");
  const char* roaming = std::getenv("APPDATA");
  const std::filesystem::path local_dir = std::filesystem::path(local ? local : "") / app;
  switch (kind) {
    case DirKind::kData: return local_dir;
    case DirKind::kConfig: return std::filesystem::path(roaming ? roaming : "") / app;
    case DirKind::kCache: return local_dir / "Cache";
    case DirKind::kLog: return local_dir / "Logs";
  }
  return {};
}

}  // namespace hl_core::platform
