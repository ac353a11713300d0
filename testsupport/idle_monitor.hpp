#pragma once
// A stand-in for GNOME's idle monitor (org.gnome.Mutter.IdleMonitor) on a test bus.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "testsupport/bus_service.hpp"

namespace hl_testsupport {

/// Answers GetIdletime at /org/gnome/Mutter/IdleMonitor/Core with the milliseconds since the
/// last input, which grow as time passes, as the compositor's do; it can leave the bus and
/// come back as the compositor's service does. AddUserActiveWatch gives a watch id, and the
/// next input (set_idle_ms of less than a second) fires it once with WatchFired.
class GnomeIdleMonitorService {
 public:
  explicit GnomeIdleMonitorService(const std::string& bus_address);

  /// The last input was `milliseconds` ago.
  void set_idle_ms(std::int64_t milliseconds);
  void vanish() { service_->vanish(); }
  void appear() { service_->appear(); }

 private:
  // Steady-clock milliseconds of the last input.
  std::shared_ptr<std::atomic<std::int64_t>> last_input_ms_;
  // The user-active watches not fired yet, and the last id given.
  struct Watches;
  std::shared_ptr<Watches> watches_;
  std::unique_ptr<BusService> service_;
};

}  // namespace hl_testsupport
