// Linux and macOS.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>  // before the test of __GLIBC__, which the C library's headers define
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

int process_id() { return static_cast<int>(::getpid()); }

int parent_process_id() { return static_cast<int>(::getppid()); }

bool process_running(int pid) {
  // EPERM: there, but another user's.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

std::chrono::microseconds monotonic_time() {
  // CLOCK_MONOTONIC, which stops while the machine is suspended.
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::tm local_time(std::time_t time) {
  std::tm local{};
  // Fills the caller's own struct; plain localtime may share one static buffer between threads.
  localtime_r(&time, &local);
  return local;
}

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset.
  if (home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 can also mean that no entry exists, so `found` is tested too. Its strings point
  // into `buffer`, so the path is built before that goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  throw HomeDirError(
      "Cannot find the home directory: HOME is not set and the user has no home in the "
      "password database");
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::string host_name() {
  char name[256] = {0};
  // The last byte stays zero, so even a cut-off name is terminated.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console() {}

bool write_text(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool has_console_window() { return true; }

namespace {

// Destroyed as the thread's other thread-local objects are, which is safe on these systems.
struct ExitCalls {
  struct Call {
    void (*function)(void*);
    void* argument;
  };
  std::vector<Call> calls;
  ~ExitCalls() {
    while (!calls.empty()) {
      const Call call = calls.back();
      calls.pop_back();
      call.function(call.argument);
    }
  }
};

thread_local ExitCalls exit_calls;

}  // namespace

void at_thread_exit(void (*function)(void*), void* argument) {
  exit_calls.calls.push_back({function, argument});
}

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(errno, std::generic_category()));
}

}  // namespace

bool create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    fail("cannot create directory", path);
  }
  // The umask may have taken the owner's own rights too.
  ::chmod(path.c_str(), 0700);
  return true;
}

void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno != EEXIST) fail("cannot create", path);
    make_private(path);
    return;
  }
  ::fchmod(fd, 0600);
  ::close(fd);
}

void make_private(const std::filesystem::path& path, bool owner_writes) {
  struct stat before {};
  if (::lstat(path.c_str(), &before) != 0 || before.st_uid != ::geteuid()) return;
  const bool folder = S_ISDIR(before.st_mode);
  if (!folder && !S_ISREG(before.st_mode)) return;
  mode_t wanted = before.st_mode & S_IRWXU;
  if (owner_writes) wanted |= folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
  if ((before.st_mode & 07777) == wanted) return;
  // Never through a link put there meanwhile. No descriptor of the file is opened where the
  // system can do without one: closing it would drop this process's record locks on it.
  if (::fchmodat(AT_FDCWD, path.c_str(), wanted, AT_SYMLINK_NOFOLLOW) == 0 ||
      (errno != ENOTSUP && errno != EOPNOTSUPP)) {
    return;
  }
  const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0 && !folder) fd = ::open(path.c_str(), O_WRONLY | flags);
  if (fd < 0) return;
  struct stat now {};
  if (::fstat(fd, &now) == 0 && now.st_dev == before.st_dev && now.st_ino == before.st_ino) {
    ::fchmod(fd, wanted);
  }
  ::close(fd);
}

std::optional<unsigned> file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return static_cast<unsigned>(status.st_mode & 07777);
}

bool retry_while_in_use(const std::function<bool()>& step) { return step(); }

}  // namespace hl_core::platform
