#pragma once
// A D-Bus service of a test's own on a bus: one object with one interface, answered by a
// function, under a well-known name that it can give up and take again (a daemon that crashed
// and came back).

#include <functional>
#include <memory>
#include <string>

#include "hl_bus/main_loop_thread.hpp"

typedef struct _GVariant GVariant;

namespace hl_testsupport {

class BusService {
 public:
  /// Answers a call of `method` with `parameters`: the reply tuple (a floating GVariant, as
  /// g_variant_new makes it) or nullptr for a method without results. Runs on the service's
  /// own thread.
  using Handler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

  /// Connects to the bus at `bus_address`, exports the first interface of `introspection` at
  /// `object_path`, and returns once it owns `bus_name`.
  BusService(const std::string& bus_address, std::string bus_name, const std::string& object_path,
             const char* introspection, Handler handler);
  ~BusService();
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  /// Leaves the bus name (the object stays, unreachable by the name); `appear` takes it again.
  void vanish();
  void appear();
  /// Sends `signal` of `interface` from the object to every listener; `parameters` is a
  /// floating GVariant tuple.
  void emit(const std::string& interface, const std::string& signal, GVariant* parameters);

  struct State;  // shared with the D-Bus callbacks

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<hl_bus::MainLoopThread> loop_;  // last: it goes first
};

}  // namespace hl_testsupport
