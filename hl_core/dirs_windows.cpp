// Per-user locations on Windows.
#include <cstdlib>

#include "hl_core/dirs.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"

namespace hl_core::platform {

std::filesystem::path user_dir(DirKind kind, const std::string& app) {
  // Unset variables fall back to their usual places in the profile, never to the current
  // directory.
  // The wide forms: a profile folder named outside the ANSI code page stays intact.
  const auto known = [](const wchar_t* variable, const wchar_t* below_home) {
    const wchar_t* value = _wgetenv(variable);
    if (value == nullptr || *value == L'\0') return home_dir() / below_home;
    // Made here, so that a wrong value (a drive that is not there) is named in the error; made
    // below it, it would read as a folder of ours that cannot be created.
    std::error_code ec;
    if (!std::filesystem::is_directory(value, ec) &&
        !std::filesystem::create_directories(value, ec) && ec) {
      throw HomeDirError(narrow(variable) + " names a folder that cannot be used: " +
                         narrow(value) + " (" + ec.message() + ")");
    }
    return std::filesystem::path(value);
  };
  const std::filesystem::path local_dir = known(L"LOCALAPPDATA", L"AppData\\Local") / app;
  switch (kind) {
    case DirKind::kData: return local_dir;
    case DirKind::kConfig: return known(L"APPDATA", L"AppData\\Roaming") / app;
    case DirKind::kCache: return local_dir / "Cache";
    case DirKind::kLog: return local_dir / "Logs";
  }
  return {};
}

}  // namespace hl_core::platform
