// The single-instance lock on POSIX systems: a record lock on an open file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hl_client/single_instance.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"

namespace hl_client {

SingleInstance::SingleInstance(const std::string& lock_name)
    : lockfile_(hl_core::utf8_path(hl_core::get_cache_dir("client_locks")) /
                hl_core::safe_path_component(lock_name)) {
  auto logger = hl_core::get_logger("hl_client.single_instance");
  SPDLOG_LOGGER_DEBUG(logger, "SingleInstance lockfile: {}", lockfile_.string());
  hl_core::platform::make_private(lockfile_);
  const int fd = ::open(lockfile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot open lock file " + lockfile_.string());
  }
  if (::lockf(fd, F_TLOCK, 0) != 0) {
    ::close(fd);
    exit_another_instance();
  }
  handle_ = fd;
}

SingleInstance::~SingleInstance() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace hl_client
