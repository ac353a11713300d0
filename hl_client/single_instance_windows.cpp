// The single-instance lock on Windows: an exclusively created file held open.
#include <windows.h>

#include <system_error>

#include "hl_client/single_instance.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"

namespace hl_client {

// Deleting first clears a file left by a run that ended without its destructor; creating it anew
// then claims the name.
SingleInstance::SingleInstance(const std::string& lock_name)
    : lockfile_(hl_core::utf8_path(hl_core::get_cache_dir("client_locks")) /
                hl_core::safe_path_component(lock_name)) {
  auto logger = hl_core::get_logger("hl_client.single_instance");
  SPDLOG_LOGGER_DEBUG(logger, "SingleInstance lockfile: {}", lockfile_.string());
  // Deleting fails with "access denied" while another instance holds the file open.
  if (!DeleteFileW(lockfile_.c_str())) {
    // Read straight after the failure, before another system call can overwrite it.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) exit_another_instance();
    if (error != ERROR_FILE_NOT_FOUND) {
      throw std::system_error(int(error), std::system_category(), "cannot remove lock file");
    }
  }
  // Share mode 0 is the lock itself: while this handle is open, other attempts to open or delete
  // the file fail. CREATE_NEW refuses a file that has appeared since the deletion above.
  HANDLE handle = CreateFileW(lockfile_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) exit_another_instance();
    throw std::system_error(int(error), std::system_category(), "cannot create lock file");
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
}

SingleInstance::~SingleInstance() {
  if (handle_ != -1) {
    // The handle must be closed before the deletion, because its own share mode would block that
    // as well.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    DeleteFileW(lockfile_.c_str());
  }
}

}  // namespace hl_client
