#include "hl_core/files.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "hl_core/platform.hpp"

namespace hl_core {

using platform::retry_while_in_use;

std::filesystem::file_status file_status(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::file_status status;
  retry_while_in_use([&] {
    status = std::filesystem::status(path, error);
    return !error || error == std::errc::no_such_file_or_directory;
  });
  if (error && error != std::errc::no_such_file_or_directory) {
    throw std::filesystem::filesystem_error("cannot look at", path, error);
  }
  return status;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in;
  const bool opened = retry_while_in_use([&] {
    in.open(path, std::ios::binary);
    return in.is_open();
  });
  if (!opened) {
    throw std::filesystem::filesystem_error("cannot read", path,
                                            std::error_code(errno, std::generic_category()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written beside the target and renamed over it, so a reader in another thread or process
// sees the old file or the new one, never half of one. A link is written through: the file
// it points to is replaced, the link stays. Nothing is left behind when a step fails.
void write_file(const std::filesystem::path& link_or_path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path path = std::filesystem::weakly_canonical(link_or_path);
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{}.{}.tmp", platform::process_id(), counter++);
  std::error_code ignored;
  try {
    // The stream would make it as the umask says.
    platform::create_private_file(temporary);
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::filesystem::filesystem_error("cannot write", path, error.code());
  }
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      const std::error_code error(errno, std::generic_category());
      std::filesystem::remove(temporary, ignored);
      throw std::filesystem::filesystem_error("cannot write", path, error);
    }
  }
  std::error_code error;
  retry_while_in_use([&] {
    std::filesystem::rename(temporary, path, error);
    return !error;
  });
  if (error) {
    std::filesystem::remove(temporary, ignored);
    throw std::filesystem::filesystem_error("cannot replace", path, error);
  }
}

}  // namespace hl_core
