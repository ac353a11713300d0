// Notifications on macOS through osascript's "display notification": the system's notification
// framework takes only signed application bundles, and a command-line program is none. The
// texts go to the script as arguments, never into its source, so no text can change the script.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "hl_notify/notifier.hpp"

extern char** environ;

namespace hl_notify {

struct Notifier::Impl {
  std::optional<hl_core::StopToken> stop;
  std::mutex mutex;  // one osascript at a time: the notifications keep their order
};

Notifier::Notifier(std::string, std::string, std::size_t) : impl_(std::make_unique<Impl>()) {}

Notifier::~Notifier() = default;

// Buttons are not offered by "display notification": the handler is never called.
void Notifier::on_action(std::function<void(const std::string&)>) {}

void Notifier::set_stop(hl_core::StopToken stop) { impl_->stop = std::move(stop); }

// How long one shows is the system's.
void Notifier::show(const std::string& title, const std::string& body,
                    const std::vector<NotifyAction>&, const std::string&, NotifyStay) {
  const std::lock_guard lock(impl_->mutex);
  if (impl_->stop && impl_->stop->stop_requested()) throw NotifyError("Stopped");
  std::vector<std::string> words = {"osascript",
                                    "-e",
                                    "on run argv",
                                    "-e",
                                    "display notification (item 2 of argv) with title (item 1 "
                                    "of argv)",
                                    "-e",
                                    "end run",
                                    title,
                                    body};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, "osascript", nullptr, nullptr, argv.data(), environ);
      error != 0) {
    throw NotifyError(std::string("Cannot start osascript: ") + std::strerror(error));
  }
  // A stop ends a script that hangs, so that it cannot hold the program's end.
  std::optional<hl_core::StopCallback> on_stop;
  if (impl_->stop) {
    on_stop.emplace(*impl_->stop, [child] { kill(child, SIGTERM); });
  }
  // Waited for without reaping it first, so that the stop cannot signal a reused process id.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  on_stop.reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw NotifyError("Lost the osascript child");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw NotifyError("osascript did not show the notification");
  }
}

// "display notification" cannot take one back: it goes by itself.
void Notifier::close(const std::string&) {}

std::chrono::milliseconds Notifier::time_still_shown() const {
  return std::chrono::milliseconds(0);
}

}  // namespace hl_notify
