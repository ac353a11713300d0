/*
 * Polls a child's collected standard error every 20 ms until a text has appeared often enough or
 * the time limit passes.
 */
#include <thread>

#include "testsupport/process.hpp"

namespace hl_testsupport {

bool Process::wait_for_error_text(const std::string& text, int count,
                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const std::string& seen = drain_stderr();
    int found = 0;
    // The whole buffer is recounted in each round, and overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (auto at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) {
      if (++found == count) return true;
    }
    if (!running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace hl_testsupport
