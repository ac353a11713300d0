// No SIGUSR1 here. A pipe's writing end cannot be waited on for its reader going away, so a
// thread asks for the pipe's state each second: one cheap call, and no write that a bar
// would read.
#include <windows.h>
#include <winternl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hl_notify/follow_signals.hpp"

namespace hl_notify {
namespace {

// From the driver kit's headers, which mingw-w64 does not put in <winternl.h>.
struct PipeLocalInformation {
  ULONG type;
  ULONG configuration;
  ULONG maximum_instances;
  ULONG current_instances;
  ULONG inbound_quota;
  ULONG read_data_available;
  ULONG outbound_quota;
  ULONG write_quota_available;
  ULONG state;
  ULONG end;
};
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeClosingState = 4;

using QueryInformationFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);

// The pipe's state, or absent where the output is no pipe of the system's (a console, a
// file, or under Wine a pipe of the host).
std::optional<ULONG> pipe_state(QueryInformationFile query, HANDLE output) {
  IO_STATUS_BLOCK status{};
  PipeLocalInformation information{};
  if (query(output, &status, &information, sizeof information, kFilePipeLocalInformation) < 0) {
    return std::nullopt;
  }
  return information.state;
}

}  // namespace

struct FollowSignals::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool ending = false;
  std::thread thread;
};

FollowSignals::FollowSignals(std::function<void()>, std::function<void()> on_output_gone)
    : state_(std::make_unique<State>()) {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationFile")));
  if (!query || output == nullptr || output == INVALID_HANDLE_VALUE ||
      GetFileType(output) != FILE_TYPE_PIPE || !pipe_state(query, output)) {
    return;  // a closed output shows at the next write
  }
  state_->thread = std::thread([state = state_.get(), query, output,
                                on_output_gone = std::move(on_output_gone)] {
    std::unique_lock lock(state->mutex);
    while (!state->changed.wait_for(lock, std::chrono::seconds(1),
                                    [state] { return state->ending; })) {
      const auto now = pipe_state(query, output);
      if (!now) return;
      if (*now == kPipeClosingState) {
        on_output_gone();
        return;
      }
    }
  });
}

FollowSignals::~FollowSignals() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
  }
  state_->changed.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace hl_notify
