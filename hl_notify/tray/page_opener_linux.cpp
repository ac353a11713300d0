// Pages open through xdg-open, which asks the desktop (or, without one, looks for a browser
// itself). It is started by a small watcher child that waits for its verdict and then ends,
// so that xdg-open and the browser it may run belong to the system's reaper and are never
// left zombies here.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hl_notify/tray/page_opener.hpp"

extern char** environ;

namespace hl_notify {
namespace {

// The watcher's own statuses beside xdg-open's (1 to 4 as documented, others its own).
constexpr int kExecFailed = 127;
constexpr int kForkFailed = 126;
constexpr int kSignalled = 128;  // plus the signal

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (std::size_t from = 0; from <= folders.size();) {
    const std::size_t to = std::min(folders.find(':', from), folders.size());
    const std::string candidate = folders.substr(from, to - from) + "/" + program;
    if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return {};
}

std::string verdict_text(int status) {
  switch (status) {
    case 0:
      return {};
    case 3:  // "a required tool could not be found"
      return "xdg-open found no web browser";
    case 4:  // "the action failed"
      return "the web browser did not start (xdg-open failed)";
    case kExecFailed:
      return "cannot start xdg-open";
    case kForkFailed:
      return "cannot start xdg-open: no process";
    default:
      if (status > kSignalled) {
        return "xdg-open ended on signal " + std::to_string(status - kSignalled);
      }
      return "xdg-open failed with status " + std::to_string(status);
  }
}

// The watcher, after fork: only calls that neither allocate nor lock.
[[noreturn]] void watch_opener(char** argv) {
  const pid_t opener = fork();
  if (opener < 0) _exit(kForkFailed);
  if (opener == 0) {
    // The service blocks its stop signals in every thread; a browser must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, environ);
    _exit(kExecFailed);
  }
  for (int waited_ms = 0; waited_ms < kOpenerVerdictSeconds * 1000; waited_ms += 100) {
    int status = 0;
    const pid_t ended = waitpid(opener, &status, WNOHANG);
    if (ended == opener) {
      if (WIFSIGNALED(status)) _exit(kSignalled + WTERMSIG(status));
      _exit(WEXITSTATUS(status));
    }
    if (ended < 0 && errno != EINTR) _exit(0);
    poll(nullptr, 0, 100);
  }
  _exit(0);  // still running: it runs the browser itself, which has the page
}

}  // namespace

struct PageOpening::Impl {
  pid_t watcher = -1;
  std::function<void()> settled_call;
  mutable std::mutex mutex;
  bool reaped = false;  // guarded by mutex: the watcher's pid is no longer ours
  int status = 0;       // guarded by mutex
  std::thread waiting;
};

PageOpening::PageOpening(const std::string& url, std::function<void()> settled)
    : impl_(std::make_unique<Impl>()) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw std::runtime_error("not a web address: " + url);
  }
  // Found before the fork: after it, only calls that cannot allocate.
  std::string opener = find_on_path("xdg-open");
  if (opener.empty()) throw std::runtime_error("no xdg-open to start a web browser with");
  std::array<char*, 3> argv{opener.data(), const_cast<char*>(url.c_str()), nullptr};
  const pid_t watcher = fork();
  if (watcher < 0) {
    throw std::runtime_error("cannot start xdg-open: " + std::string(strerror(errno)));
  }
  if (watcher == 0) watch_opener(argv.data());
  impl_->watcher = watcher;
  impl_->settled_call = std::move(settled);
  impl_->waiting = std::thread([impl = impl_.get()] {
    // Waited for without reaping first, so that the pid stays ours until it is marked reaped
    // and the destructor never signals a stranger.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(impl->watcher), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(impl->mutex);
      int status = 0;
      while (waitpid(impl->watcher, &status, 0) < 0 && errno == EINTR) {
      }
      impl->reaped = true;
      impl->status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    }
    if (impl->settled_call) impl->settled_call();
  });
}

PageOpening::~PageOpening() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->reaped) kill(impl_->watcher, SIGKILL);
  }
  impl_->waiting.join();
}

bool PageOpening::settled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->reaped;
}

std::optional<std::string> PageOpening::failure() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reaped) return std::nullopt;
  std::string text = verdict_text(impl_->status);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace hl_notify
