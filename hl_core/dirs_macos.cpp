// Per-user locations on macOS.
#include "hl_core/dirs.hpp"
#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::filesystem::path user_dir(DirKind kind, const std::string& app) {
  const std::filesystem::path library = home_dir() / "Library";
  switch (kind) {
    // Data and configuration share one directory here, so for the same module a data file and a
    // configuration file must not have the same name.
    case DirKind::kData:
    case DirKind::kConfig: return library / "Application Support" / app;
    case DirKind::kCache: return library / "Caches" / app;
    case DirKind::kLog: return library / "Logs" / app;
  }
  return {};
}

}  // namespace hl_core::platform
