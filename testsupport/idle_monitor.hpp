#pragma once
// A stand-in for GNOME's idle monitor (org.gnome.Mutter.IdleMonitor) on a test bus.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "testsupport/bus_service.hpp"

namespace hl_testsupport {

/// Answers GetIdletime at /org/gnome/Mutter/IdleMonitor/Core with the idle time set here, in
/// milliseconds, and can leave the bus and come back as the compositor's service does.
class GnomeIdleMonitorService {
 public:
  explicit GnomeIdleMonitorService(const std::string& bus_address);

  void set_idle_ms(std::uint64_t milliseconds) { idle_ms_->store(milliseconds); }
  void vanish() { service_->vanish(); }
  void appear() { service_->appear(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> idle_ms_;
  std::unique_ptr<BusService> service_;
};

}  // namespace hl_testsupport
