#include "hl_core/dirs.hpp"

#include <algorithm>
#include <system_error>

namespace hl_core {
namespace {

std::string get_dir(platform::DirKind kind, const std::string& module_name) {
  std::filesystem::path dir = platform::user_dir(kind, kAppName);
  if (!module_name.empty()) dir /= module_name;
  ensure_path_exists(dir);
  return dir.string();
}

}  // namespace

std::string get_data_dir(const std::string& module_name) {
  return get_dir(platform::DirKind::kData, module_name);
}
std::string get_cache_dir(const std::string& module_name) {
  return get_dir(platform::DirKind::kCache, module_name);
}
std::string get_config_dir(const std::string& module_name) {
  return get_dir(platform::DirKind::kConfig, module_name);
}
std::string get_log_dir(const std::string& module_name) {
  return get_dir(platform::DirKind::kLog, module_name);
}

void ensure_path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  // create_directories reports no error for a directory that appeared meanwhile; a file that
  // appeared meanwhile also counts as "something exists there".
  std::filesystem::create_directories(path, ec);
  if (ec && !std::filesystem::exists(path)) {
    throw std::filesystem::filesystem_error("cannot create directory", path, ec);
  }
}

std::string safe_path_component(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (text.empty()) return "_";
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; })) {
    std::replace(text.begin(), text.end(), '.', '_');
  }
  return text;
}

}  // namespace hl_core
