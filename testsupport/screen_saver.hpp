#pragma once
// A stand-in screen saver on a test bus, as GNOME Shell (org.gnome.ScreenSaver) and KDE's
// screen locker (org.freedesktop.ScreenSaver) offer one.

#include <atomic>
#include <memory>
#include <string>

#include "testsupport/bus_service.hpp"

namespace hl_testsupport {

/// Owns `name` and answers GetActive at `object_path` on the interface of the same name;
/// set_active sends ActiveChanged when the state changes. It can leave the bus and come back,
/// as a shell that restarts.
class ScreenSaverService {
 public:
  ScreenSaverService(const std::string& bus_address, const std::string& name,
                     const std::string& object_path, bool active = false);

  void set_active(bool active);
  void vanish() { service_->vanish(); }
  void appear() { service_->appear(); }

 private:
  std::string interface_;
  std::shared_ptr<std::atomic<bool>> active_;
  std::unique_ptr<BusService> service_;
};

}  // namespace hl_testsupport
