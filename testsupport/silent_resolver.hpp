#pragma once
// A name server that takes every question and never answers, for tests of what a program does
// while a name lookup hangs. Linux only; binding port 53 needs root.

#include <chrono>
#include <string>

#include "testsupport/temp_home.hpp"

namespace hl_testsupport {

/// Listens on UDP 127.0.0.77:53 and writes a resolver configuration that sends every lookup
/// there (with long timeouts), to be bind-mounted over /etc/resolv.conf in a mount namespace
/// of the program under test. Throws std::system_error when the port cannot be bound.
class SilentResolver {
 public:
  SilentResolver();
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  std::string config_file() const { return (dir_.path() / "resolv.conf").string(); }
  /// Waits for a question to arrive; false when none came within `limit`.
  bool wait_for_question(std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  int socket_ = -1;
};

}  // namespace hl_testsupport
