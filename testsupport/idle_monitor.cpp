#include "testsupport/idle_monitor.hpp"

#include <gio/gio.h>

#include <chrono>

namespace hl_testsupport {
namespace {

const char* const kIntrospection = R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime">
      <arg type="t" name="idletime" direction="out"/>
    </method>
  </interface>
</node>)";

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

GnomeIdleMonitorService::GnomeIdleMonitorService(const std::string& bus_address)
    : last_input_ms_(std::make_shared<std::atomic<std::int64_t>>(steady_ms())),
      service_(std::make_unique<BusService>(
          bus_address, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
          kIntrospection, [last_input = last_input_ms_](const std::string&, GVariant*) {
            return g_variant_new("(t)", static_cast<guint64>(steady_ms() - last_input->load()));
          })) {}

void GnomeIdleMonitorService::set_idle_ms(std::int64_t milliseconds) {
  last_input_ms_->store(steady_ms() - milliseconds);
}

}  // namespace hl_testsupport
