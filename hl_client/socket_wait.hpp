#pragma once
// Waiting for a socket to become ready, with a deadline, woken at once by a stop.

#include <chrono>
#include <cstdint>

#include "hl_core/stop_token.hpp"

namespace hl_client {

enum class SocketWait { kReady, kTimedOut, kStopped };

/// Waits until `socket` (a native handle) can be read, or written when `for_read` is false,
/// `deadline` passes or `stop` is requested, whichever comes first. A stop requested from
/// another thread ends the wait at once: the thread sleeps in the system's poll in between,
/// with no slices. A socket in error counts as ready: the next operation reports the error.
SocketWait wait_socket(std::uintptr_t socket, bool for_read,
                       std::chrono::steady_clock::time_point deadline, hl_core::StopToken stop);

}  // namespace hl_client
