// No SIGUSR1 here. A pipe's writing end cannot be waited on for its reader going away, so a
// thread asks for the pipe's state each second (one cheap call, and no write that a bar would
// read), waiting meanwhile on a change notification of the service's folder.
#include <windows.h>
#include <winternl.h>

#include <chrono>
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
  HANDLE ending = nullptr;
  HANDLE folder = INVALID_HANDLE_VALUE;  // a change notification of the folder
  std::thread thread;
};

FollowSignals::FollowSignals(std::function<void()> on_wake, std::function<void()> on_output_gone,
                             const std::filesystem::path& folder)
    : state_(std::make_unique<State>()) {
  if (!folder.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    state_->folder = FindFirstChangeNotificationW(folder.wstring().c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME);
  }
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                             "NtQueryInformationFile")));
  // A closed output that cannot be asked for shows at the next write.
  const bool pipe = query && output != nullptr && output != INVALID_HANDLE_VALUE &&
                    GetFileType(output) == FILE_TYPE_PIPE && pipe_state(query, output);
  if (!pipe && state_->folder == INVALID_HANDLE_VALUE) return;
  state_->ending = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (state_->ending == nullptr) return;
  state_->thread = std::thread([state = state_.get(), query, output, pipe,
                                on_wake = std::move(on_wake),
                                on_output_gone = std::move(on_output_gone)] {
    HANDLE waits[2] = {state->ending, state->folder};
    const DWORD count = state->folder == INVALID_HANDLE_VALUE ? 1 : 2;
    while (true) {
      const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, pipe ? 1000 : INFINITE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 1) {
        on_wake();
        if (!FindNextChangeNotification(state->folder)) return;
      } else if (woke != WAIT_TIMEOUT) {
        return;
      }
      if (!pipe) continue;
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
  if (state_->ending != nullptr) SetEvent(state_->ending);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->ending != nullptr) CloseHandle(state_->ending);
  if (state_->folder != INVALID_HANDLE_VALUE) FindCloseChangeNotification(state_->folder);
}

}  // namespace hl_notify
