#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include "hl_notify/follow_signals.hpp"

namespace hl_notify {

namespace {

// Whether the events read from an inotify descriptor name a file put in place or removed; the
// temporary files it is written through do not count.
bool names_a_change(int fd) {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  const ssize_t size = read(fd, buffer, sizeof buffer);
  for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    const std::string_view name(event->len > 0 ? event->name : "");
    if (!name.ends_with(".tmp")) changed = true;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  return changed;
}

}  // namespace

struct FollowSignals::State {
  int signal_fd = -1;
  int closing[2] = {-1, -1};
  int folder_fd = -1;
  std::thread thread;
};

FollowSignals::FollowSignals(std::function<void()> on_wake, std::function<void()> on_output_gone,
                             const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    state_->folder_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without the watch the line still changes at the next minute's look.
    if (state_->folder_fd >= 0 &&
        inotify_add_watch(state_->folder_fd, folder.c_str(), IN_MOVED_TO | IN_DELETE) < 0) {
      close(state_->folder_fd);
      state_->folder_fd = -1;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  state_->signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (state_->signal_fd < 0 || pipe2(state_->closing, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch for SIGUSR1");
  }
  // The thread takes no signal at all: the stop signals, blocked only later, must not land on
  // it.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  state_->thread = std::thread([state = state_.get(), on_wake = std::move(on_wake),
                                on_output_gone = std::move(on_output_gone)] {
    // Asking standard output for no events still reports POLLERR once its reader has gone
    // (a pipe) or POLLHUP (a socket); a file or terminal never does.
    pollfd watched[4] = {{state->closing[0], POLLIN, 0},
                         {state->signal_fd, POLLIN, 0},
                         {STDOUT_FILENO, 0, 0},
                         {state->folder_fd, POLLIN, 0}};
    while (poll(watched, 4, -1) >= 0 || errno == EINTR) {
      if (watched[0].revents != 0) return;
      if (watched[1].revents & POLLIN) {
        signalfd_siginfo info;
        if (read(state->signal_fd, &info, sizeof info) == sizeof info) on_wake();
      }
      if ((watched[3].revents & POLLIN) && names_a_change(state->folder_fd)) on_wake();
      if (watched[2].revents & (POLLERR | POLLHUP)) on_output_gone();
      if (watched[2].revents != 0) watched[2].fd = -1;  // once is enough; a closed one, never
    }
  });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

FollowSignals::~FollowSignals() {
  [[maybe_unused]] const auto written = write(state_->closing[1], "x", 1);
  state_->thread.join();
  for (const int fd :
       {state_->signal_fd, state_->closing[0], state_->closing[1], state_->folder_fd}) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace hl_notify
