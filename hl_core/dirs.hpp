#pragma once
// Per-user directories of the suite, all under the application name "hourloom".

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace hl_core {

/// The application directory name passed to the per-user directory lookup.
inline constexpr const char* kAppName = "hourloom";

/// Each getter returns the kind's directory for "hourloom", joined with `module_name` when it is
/// not empty, and creates it when missing. Errors of the file system propagate. The text is
/// UTF-8 on every system; make a path of it with `utf8_path`.
std::string get_data_dir(const std::string& module_name = "");
std::string get_cache_dir(const std::string& module_name = "");
std::string get_config_dir(const std::string& module_name = "");
/// On Linux "log" inside the cache directory; elsewhere the system's per-user log location.
std::string get_log_dir(const std::string& module_name = "");

/// A path from UTF-8 text. On Windows a path made straight from a std::string reads it in the
/// ANSI code page, which mangles any other name.
std::filesystem::path utf8_path(const std::string& text);

/// Creates the directory with its parents, each for the user alone, when nothing exists at
/// `path`; anything already there (a directory or a file), or created concurrently by someone
/// else, is left alone.
void ensure_path_exists(const std::filesystem::path& path);

/// A name too long to be a file name.
class FileNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

/// The longest file name, in bytes, that common file systems take.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// `text` made safe as one file-name component, and distinct names stay distinct: "%", path
/// separators, control characters and the characters Windows forbids become "%XX", and so do
/// the dots of a name of only dots, so it can never leave its directory; the empty name is
/// "%". Ordinary names ("hl-notify-at-127.0.0.1-on-5600") are unchanged. Throws FileNameError
/// when the result, with `suffix_bytes` more for what the caller appends, is longer than
/// kMaxFileNameBytes.
std::string safe_path_component(const std::string& text, std::size_t suffix_bytes = 0);

namespace platform {
enum class DirKind { kData, kCache, kConfig, kLog };
/// The per-user location of `kind` for the application `app`, not created. One implementation
/// per operating system.
std::filesystem::path user_dir(DirKind kind, const std::string& app);
}  // namespace platform

}  // namespace hl_core
