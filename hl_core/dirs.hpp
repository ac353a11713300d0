#pragma once
// Per-user directories of the suite, all under the application name "hourloom".

#include <filesystem>
#include <string>

namespace hl_core {

/// The application directory name passed to the per-user directory lookup.
inline constexpr const char* kAppName = "hourloom";

/// Each getter returns the kind's directory for "hourloom", joined with `module_name` when it is
/// not empty, and creates it when missing. Errors of the file system propagate.
std::string get_data_dir(const std::string& module_name = "");
std::string get_cache_dir(const std::string& module_name = "");
std::string get_config_dir(const std::string& module_name = "");
/// On Linux "log" inside the cache directory; elsewhere the system's per-user log location.
std::string get_log_dir(const std::string& module_name = "");

/// Creates the directory with its parents when nothing exists at `path`; anything already there
/// (a directory or a file), or created concurrently by someone else, is left alone.
void ensure_path_exists(const std::filesystem::path& path);

/// `text` made safe as one file-name component: path separators and NUL become "_", and a name
/// of only dots (".", "..") has its dots replaced, so it can never leave its directory.
std::string safe_path_component(std::string text);

namespace platform {
enum class DirKind { kData, kCache, kConfig, kLog };
/// The per-user location of `kind` for the application `app`, not created. One implementation
/// per operating system.
std::filesystem::path user_dir(DirKind kind, const std::string& app);
}  // namespace platform

}  // namespace hl_core
