#include "testsupport/screen_saver.hpp"

#include <gio/gio.h>

namespace hl_testsupport {

ScreenSaverService::ScreenSaverService(const std::string& bus_address, const std::string& name,
                                       const std::string& object_path, bool active)
    : interface_(name), active_(std::make_shared<std::atomic<bool>>(active)) {
  const std::string introspection = "<node><interface name='" + name +
                                    "'>"
                                    "<method name='GetActive'>"
                                    "<arg type='b' name='active' direction='out'/></method>"
                                    "<signal name='ActiveChanged'><arg type='b' name='active'/>"
                                    "</signal></interface></node>";
  service_ =
      std::make_unique<BusService>(bus_address, name, object_path, introspection.c_str(),
                                   [active = active_](const std::string&, GVariant*) {
                                     return g_variant_new("(b)", active->load() ? TRUE : FALSE);
                                   });
}

void ScreenSaverService::set_active(bool active) {
  if (active_->exchange(active) == active) return;
  service_->emit(interface_, "ActiveChanged", g_variant_new("(b)", active ? TRUE : FALSE));
}

}  // namespace hl_testsupport
