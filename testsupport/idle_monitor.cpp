#include "testsupport/idle_monitor.hpp"

#include <gio/gio.h>

namespace hl_testsupport {
namespace {

const char* const kIntrospection = R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime">
      <arg type="t" name="idletime" direction="out"/>
    </method>
  </interface>
</node>)";

}  // namespace

GnomeIdleMonitorService::GnomeIdleMonitorService(const std::string& bus_address)
    : idle_ms_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      service_(std::make_unique<BusService>(
          bus_address, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
          kIntrospection, [idle = idle_ms_](const std::string&, GVariant*) {
            return g_variant_new("(t)", static_cast<guint64>(idle->load()));
          })) {}

}  // namespace hl_testsupport
