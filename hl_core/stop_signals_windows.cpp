// Stop requests on Windows: the console's Ctrl-C, Ctrl-Break, close, log-off and shut-down
// events, and a stop asked for by another process. For the console's close, log-off and
// shut-down the system ends the process as soon as the handler returns, so the handler waits
// until the program has put away what it holds (the StopSignals is destroyed) or the system's
// grace is nearly over.
//
// A stop from another process goes through two named objects of the user's session: an event
// that the program waits on, and a mutex that the program's main thread owns until it ends,
// which the asking process waits on (a thread's end releases what it owns).
#include "hl_core/stop_signals_windows.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "hl_core/stop_signals.hpp"

namespace hl_core {

struct StopSignals::State {
  StopFlag* flag = nullptr;
  std::function<void(StopRequest)> on_stop;
  std::atomic<int> requests{0};
  HANDLE asked = nullptr;    // the named event another process sets
  HANDLE running = nullptr;  // the named mutex this thread owns
  HANDLE closing = nullptr;  // ends the thread that waits for `asked`
  std::thread waiter;
};

namespace {

std::atomic<StopSignals::State*> g_state{nullptr};
std::mutex g_mutex;
std::condition_variable g_cleaned_up;
bool g_done = false;

// The system waits 5 s for a closed console's handler; a little less keeps the last word ours.
constexpr auto kSystemGrace = std::chrono::milliseconds(4500);

void request_stop(StopRequest request) {
  StopSignals::State* state = g_state.load();
  if (state == nullptr) return;
  if (state->requests++ > 0) {
    // Only a user pressing Ctrl-C again will not wait; the console's close and the session's
    // end after a first stop still wait for the put-away (in the handler).
    if (request != StopRequest::kInterrupt) return;
    std::fputs("Stopping at once on a second Ctrl-C\n", stderr);
    std::_Exit(128 + 2);
  }
  try {
    if (state->on_stop) state->on_stop(request);
  } catch (...) {
    // Only a log line was lost; the stop itself follows.
  }
  state->flag->request();
}

void wait_until_put_away() {
  std::unique_lock lock(g_mutex);
  g_cleaned_up.wait_for(lock, kSystemGrace, [] { return g_done; });
}

BOOL WINAPI on_console_event(DWORD event) {
  if (g_state.load() == nullptr) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    request_stop(StopRequest::kInterrupt);
    return TRUE;
  }
  request_stop(StopRequest::kTerminate);
  wait_until_put_away();
  return TRUE;
}

// "Local\Hourloom.USER.PROGRAM.KIND": the session's namespace, one per user and program.
std::wstring object_name(const std::string& program, const char* kind) {
  wchar_t user[257] = L"";
  DWORD size = 257;
  if (!GetUserNameW(user, &size)) user[0] = L'\0';
  std::wstring name = L"Local\\Hourloom.";
  name += user;
  name += L".";
  name += platform::widen(program);
  name += L".";
  name += platform::widen(kind);
  // A backslash would name a namespace.
  for (std::size_t i = 6; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'_';
  }
  return name;
}

}  // namespace

const char* stop_request_name(StopRequest request) {
  switch (request) {
    case StopRequest::kInterrupt:
      return "Ctrl-C";
    case StopRequest::kTerminate:
      return "the end of the console or session";
    case StopRequest::kAsked:
      break;
  }
  return "a stop request (--stop)";
}

StopSignals::StopSignals(StopFlag& flag, std::function<void(StopRequest)> on_stop,
                         std::string program)
    : state_(std::make_unique<State>()) {
  state_->flag = &flag;
  state_->on_stop = std::move(on_stop);
  {
    std::lock_guard lock(g_mutex);
    g_done = false;
  }
  g_state = state_.get();
  SetConsoleCtrlHandler(on_console_event, TRUE);
  if (program.empty()) return;
  // Made before the event, so that an asking process that finds the event finds this too.
  state_->running = CreateMutexW(nullptr, TRUE, object_name(program, "running").c_str());
  state_->asked = CreateEventW(nullptr, FALSE, FALSE, object_name(program, "stop").c_str());
  state_->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->asked == nullptr || state_->closing == nullptr) return;
  state_->waiter = std::thread([state = state_.get()] {
    const HANDLE handles[] = {state->asked, state->closing};
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
      request_stop(StopRequest::kAsked);
    }
  });
}

StopSignals::~StopSignals() {
  {
    std::lock_guard lock(g_mutex);
    g_done = true;
  }
  g_cleaned_up.notify_all();
  SetConsoleCtrlHandler(on_console_event, FALSE);
  if (state_->waiter.joinable()) {
    SetEvent(state_->closing);
    state_->waiter.join();
  }
  g_state = nullptr;
  // `running` stays owned: the thread's end (the program's) is what an asking process waits
  // for, since the put-away may go on after this.
  for (HANDLE handle : {state_->asked, state_->closing}) {
    if (handle != nullptr) CloseHandle(handle);
  }
}

StopOutcome ask_to_stop(const std::string& program, std::chrono::milliseconds limit) {
  HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, object_name(program, "running").c_str());
  if (running == nullptr) return StopOutcome::kNotRunning;
  HANDLE asked = OpenEventW(EVENT_MODIFY_STATE, FALSE, object_name(program, "stop").c_str());
  if (asked != nullptr) {
    SetEvent(asked);
    CloseHandle(asked);
  }
  const DWORD waited = WaitForSingleObject(running, static_cast<DWORD>(limit.count()));
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(running);
  CloseHandle(running);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return StopOutcome::kEnded;
  return StopOutcome::kStillRunning;
}

int stop_command(const std::string& program) {
  constexpr auto kLimit = std::chrono::seconds(30);
  switch (ask_to_stop(program, kLimit)) {
    case StopOutcome::kEnded:
      std::printf("%s has stopped\n", program.c_str());
      return 0;
    case StopOutcome::kNotRunning:
      std::printf("%s is not running\n", program.c_str());
      return 0;
    case StopOutcome::kStillRunning:
      break;
  }
  std::fprintf(stderr,
               "%s was asked to stop but is still running after %lld s; it may still be "
               "sending what it holds\n",
               program.c_str(), static_cast<long long>(kLimit.count()));
  return 1;
}

}  // namespace hl_core
