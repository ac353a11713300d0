#include "hl_core/dirs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "hl_core/platform.hpp"

namespace hl_core {
namespace {

std::string get_dir(platform::DirKind kind, const std::string& module_name) {
  std::filesystem::path dir = platform::user_dir(kind, kAppName);
  if (!module_name.empty()) dir /= module_name;
  ensure_path_exists(dir);
  // Made looser by an older version or another umask: mended, from the suite's own folder down.
  for (std::filesystem::path mend = dir; mend.has_relative_path(); mend = mend.parent_path()) {
    platform::make_private(mend);
    if (mend.filename() == kAppName) break;
  }
  const std::u8string text = dir.u8string();
  return std::string(text.begin(), text.end());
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

std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void ensure_path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return;
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path step = path; !step.empty() && !std::filesystem::exists(step, ec);
       step = step.parent_path()) {
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  // Each made for the user alone. One that appeared meanwhile, a directory or a file, also
  // counts as "something exists there".
  for (auto step = missing.rbegin(); step != missing.rend(); ++step) {
    try {
      platform::create_private_directory(*step);
    } catch (const std::filesystem::filesystem_error&) {
      if (!std::filesystem::exists(path)) throw;
      return;
    }
  }
}

std::string safe_path_component(const std::string& text, std::size_t suffix_bytes) {
  std::string out;
  // Tested first because all_of is true for an empty range: the dots branch would then return an
  // empty component.
  if (text.empty()) {
    out.push_back('%');
  } else if (std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; })) {
    for (std::size_t k = 0; k < text.size(); ++k) out += "%2E";
  } else {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // The unsigned byte matters: UTF-8 bytes from 0x80 up would be negative as signed chars and
      // be taken for control characters. "%" is encoded too, so "a/b" and a literal "a%2Fb" get
      // different results.
      if (byte < 0x20 || byte == 0x7F || std::strchr("%/\\:*?\"<>|", c) != nullptr) {
        out += fmt::format("%{:02X}", byte);
      } else {
        out += c;
      }
    }
  }
  if (out.size() + suffix_bytes > kMaxFileNameBytes) {
    throw FileNameError(fmt::format(
        "The name '{}' is too long for a file name ({} bytes with what is added to it, at most "
        "{}): choose a shorter client name or server host",
        text, out.size() + suffix_bytes, kMaxFileNameBytes));
  }
  return out;
}

}  // namespace hl_core
