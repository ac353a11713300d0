#include "testsupport/process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hl_core/platform.hpp"

namespace hl_testsupport {
namespace {

ChildResult decode(int status) {
  ChildResult result;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Every fork of the tests' helpers holds it from its pipes' creation to the fork.
std::mutex& fork_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A pipe whose ends close in exec'd children: pipe2 is not on every system.
bool cloexec_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, fcntl(fds[i], F_GETFD) | FD_CLOEXEC);
  return true;
}

}  // namespace

ChildResult run_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[1]);
    try {
      body();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child failed: %s\n", error.what());
      std::fflush(nullptr);
      _exit(99);
    }
    std::fflush(nullptr);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildResult result = decode(status);
  result.stderr_text = std::move(text);
  return result;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 bool capture_stderr) {
  int out_pipe[2];
  int err_pipe[2];
  // The pipes and the fork under one lock: a child forked by another thread between pipe()
  // and the close-on-exec flag would hold a write end, and our reads would never see the end.
  const std::lock_guard lock(fork_mutex());
  if (!cloexec_pipe(out_pipe) || !cloexec_pipe(err_pipe)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    if (capture_stderr) dup2(err_pipe[1], STDERR_FILENO);
    execv(program.c_str(), argv.data());
    std::fprintf(stderr, "exec %s failed\n", program.c_str());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Standard error is drained without blocking so a chatty child never stalls on a full pipe.
  fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
}

Process::~Process() {
  if (pid_ > 0) stop(SIGKILL);
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd pfd{out_fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n == 0) return std::nullopt;
    if (n > 0) out_buffer_.append(buffer, static_cast<size_t>(n));
    drain_stderr();
  }
}

std::string Process::drain_stderr() {
  if (err_fd_ < 0) return err_buffer_;
  char buffer[4096];
  ssize_t n;
  while ((n = read(err_fd_, buffer, sizeof buffer)) > 0) {
    err_buffer_.append(buffer, static_cast<size_t>(n));
  }
  return err_buffer_;
}

void Process::close_output() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

ChildResult Process::stop(int signal) {
  if (pid_ > 0) kill(pid_, signal);
  return wait();
}

std::optional<ChildResult> Process::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      ChildResult result = decode(status);
      result.stderr_text = drain_stderr();
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ <= 0) return wait();
  return std::nullopt;
}

ChildResult Process::wait() {
  if (pid_ <= 0) return {};
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ChildResult result = decode(status);
  result.stderr_text = drain_stderr();
  return result;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string this_program() {
  const auto program = hl_core::platform::executable_path();
  if (!program) throw std::runtime_error("cannot find this program's file");
  return program->string();
}

}  // namespace hl_testsupport
