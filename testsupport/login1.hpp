#pragma once
// A stand-in login1 on a test bus (a private bus passed as the system bus): the manager that
// finds a session by its id or by a process of it, and that session's LockedHint.

#include <memory>
#include <string>

#include "hl_bus/main_loop_thread.hpp"

namespace hl_testsupport {

/// Owns org.freedesktop.login1 with one session, `session_id`, to which the process `pid`
/// belongs. Its LockedHint is readable through org.freedesktop.DBus.Properties, and a change
/// is sent as PropertiesChanged, as logind does.
class Login1Service {
 public:
  Login1Service(const std::string& bus_address, const std::string& session_id, int pid,
                bool locked_hint = false);
  ~Login1Service();
  Login1Service(const Login1Service&) = delete;
  Login1Service& operator=(const Login1Service&) = delete;

  void set_locked_hint(bool locked);

  struct State;  // shared with the D-Bus callbacks

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<hl_bus::MainLoopThread> loop_;  // last: it goes first
};

}  // namespace hl_testsupport
