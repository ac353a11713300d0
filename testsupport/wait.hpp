#pragma once
// Waiting in tests on a condition rather than for a fixed time: on a loaded machine things come
// late, not wrong.

#include <chrono>
#include <thread>

namespace hl_testsupport {

/// Asks `ready` every `every` until it holds, at most `limit` of real time; returns its last
/// answer.
template <class Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit = std::chrono::seconds(60),
                std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace hl_testsupport
