#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "testsupport/process.hpp"

namespace hl_testsupport {
namespace {

// One argument as the C runtime of the child splits its command line: quotes around it when
// needed, backslashes doubled only before a quote.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      // The closing quote follows, so a trailing run is doubled: `C:\my dir\` becomes `"C:\my
      // dir\\"`.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      // One backslash before a quote becomes three: the child reads a backslash and a literal
      // quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  return out + L"\"";
}

// Bytes waiting in a pipe, read without blocking; false once the writer has gone and all is read.
bool read_available(void* pipe, std::string& into) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  // The count is a snapshot: asking for no more keeps ReadFile from blocking, and bytes that
  // arrive meanwhile are left for the next call.
  while (available > 0) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
      return false;
    }
    into.append(buffer, n);
    available -= n;
  }
  return true;
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 bool capture_stderr) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  // Large pipes: a chatty child must not stall while the test is busy elsewhere.
  if (!CreatePipe(&out_read, &out_write, &inherit, 1 << 20) ||
      !CreatePipe(&err_read, &err_write, &inherit, 1 << 20)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // The read ends stay out of the child; holding one itself, it would not notice that the reader
  // had closed.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = capture_stderr ? err_write : GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = quoted(hl_core::platform::widen(program));
  for (const auto& arg : args) command += L" " + quoted(hl_core::platform::widen(arg));
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
  // Only the child's side may keep the write ends open. With a copy left here, the peek would not
  // fail after the child's exit, and `read_line` would sit out its whole timeout.
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    throw std::runtime_error("cannot start " + program);
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = static_cast<int>(info.dwProcessId);
  out_pipe_ = out_read;
  err_pipe_ = err_read;
}

Process::~Process() {
  // Must come before the handles are closed, as stopping waits on `process_` and drains
  // `err_pipe_`.
  if (pid_ > 0) stop(9);
  if (process_) CloseHandle(process_);
  if (out_pipe_) CloseHandle(out_pipe_);
  CloseHandle(err_pipe_);
}

std::optional<std::string> Process::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the clock is checked, so a line already read is returned even
    // with a timeout of zero. An unfinished line stays buffered when nullopt is returned.
    if (const auto end = out_buffer_.find('\n'); end != std::string::npos) {
      std::string line = out_buffer_.substr(0, end);
      out_buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    const std::size_t before = out_buffer_.size();
    if (!out_pipe_ || !read_available(out_pipe_, out_buffer_)) return std::nullopt;
    // A child blocked on a full stderr pipe would never get to write the awaited line.
    drain_stderr();
    if (out_buffer_.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Process::drain_stderr() {
  read_available(err_pipe_, err_buffer_);
  // Everything gathered since the start, not just the new bytes.
  return err_buffer_;
}

void Process::close_output() {
  CloseHandle(out_pipe_);
  // Makes `read_line` give nullopt once its buffered lines are used up, and keeps the destructor
  // from closing the handle again.
  out_pipe_ = nullptr;
}

ChildResult Process::stop(int signal) {
  if (pid_ <= 0) return {};
  if (!TerminateProcess(process_, 128 + signal)) return wait();  // it had ended already
  ChildResult result = wait();
  // The forced exit code, such as 137 for signal 9, is replaced so that the result reads as an end
  // by signal.
  result.exit_status = -1;
  result.signal = signal;
  return result;
}

std::optional<ChildResult> Process::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return ChildResult{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (WaitForSingleObject(process_, 20) == WAIT_TIMEOUT) {
    drain_stderr();
    // The clock is checked after each 20 ms slice, so the limit can be overrun slightly. On
    // nullopt the child runs on and can be waited for again or stopped.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  return wait();
}

ChildResult Process::wait() {
  if (pid_ <= 0) return {};
  while (WaitForSingleObject(process_, 20) == WAIT_TIMEOUT) drain_stderr();
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // From here on, stopping or waiting gives an empty result: the real one is handed out once.
  pid_ = -1;
  ChildResult result;
  // A fault ends a process with its exception code (0xC0000005 for an access violation), which
  // the low 8 bits would read as an ordinary exit status: it counts as an abnormal end.
  result.exit_status = code <= 0xff ? static_cast<int>(code) : -1;
  result.stderr_text = drain_stderr();
  return result;
}

int free_port() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // The address below keeps port 0, which lets the system choose; getsockname then reads the
  // choice back. The port is released before returning, so it is not reserved for the caller.
  const SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (fd == INVALID_SOCKET || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(fd);
    throw std::runtime_error("bind failed");
  }
  closesocket(fd);
  return ntohs(address.sin_port);
}

std::string this_program() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A truncated path returns the full buffer size: 260 of 260 means too small, so 520 is tried
    // next.
    if (n < path.size()) {
      path.resize(n);
      return hl_core::platform::narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace hl_testsupport
