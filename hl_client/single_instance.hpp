#pragma once
// One running instance per client name and server.

#include <cstdint>
#include <filesystem>
#include <string>

namespace hl_client {

/// Holds the lock file "client_locks/{lock_name}" in the cache directory for its lifetime.
/// When another process holds it, logs "Another instance is already running, quitting." and
/// ends the process with status 255 (-1). Path separators in `lock_name` cannot move the file
/// out of its directory.
class SingleInstance {
 public:
  explicit SingleInstance(const std::string& lock_name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& lockfile() const { return lockfile_; }

 private:
  std::filesystem::path lockfile_;
  intptr_t handle_ = -1;  ///< a file descriptor (POSIX) or a HANDLE (Windows)
};

/// Logs the "another instance" error and ends the process with status 255.
[[noreturn]] void exit_another_instance();

}  // namespace hl_client
