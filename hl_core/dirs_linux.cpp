// Per-user locations on Linux and other XDG systems.
#include <cstdlib>

#include "hl_core/dirs.hpp"
#include "hl_core/platform.hpp"

namespace hl_core::platform {
namespace {

std::filesystem::path home() { return home_dir(); }

// An XDG variable counts only when it holds an absolute path, as the base-directory rules say.
std::filesystem::path xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && std::filesystem::path(value).is_absolute()) return value;
  return home() / fallback;
}

}  // namespace

std::filesystem::path user_dir(DirKind kind, const std::string& app) {
  switch (kind) {
    case DirKind::kData: return xdg("XDG_DATA_HOME", ".local/share") / app;
    case DirKind::kConfig: return xdg("XDG_CONFIG_HOME", ".config") / app;
    case DirKind::kCache: return xdg("XDG_CACHE_HOME", ".cache") / app;
    case DirKind::kLog: return xdg("XDG_CACHE_HOME", ".cache") / app / "log";
  }
  return {};
}

}  // namespace hl_core::platform
