/*
 * Plays GNOME's idle monitor on a bus from a stored time of the last input. The callback given to
 * BusService and set_idle_ms share that time as an atomic and the watches under a mutex, through
 * shared pointers that the callback holds too.
 */
#include "testsupport/idle_monitor.hpp"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace hl_testsupport {
namespace {

const char* const kIntrospection = R"(<node>
  <interface name="org.gnome.Mutter.IdleMonitor">
    <method name="GetIdletime">
      <arg type="t" name="idletime" direction="out"/>
    </method>
    <method name="AddUserActiveWatch">
      <arg type="u" name="id" direction="out"/>
    </method>
    <signal name="WatchFired">
      <arg type="u" name="id"/>
    </signal>
  </interface>
</node>)";

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct GnomeIdleMonitorService::Watches {
  std::mutex mutex;
  std::vector<guint32> pending;
  guint32 last_id = 0;
};

GnomeIdleMonitorService::GnomeIdleMonitorService(const std::string& bus_address)
    : last_input_ms_(std::make_shared<std::atomic<std::int64_t>>(steady_ms())),
      watches_(std::make_shared<Watches>()),
      service_(std::make_unique<BusService>(
          bus_address, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
          kIntrospection,
          [last_input = last_input_ms_, watches = watches_](const std::string& method,
                                                             GVariant*) {
            if (method == "AddUserActiveWatch") {
              std::lock_guard lock(watches->mutex);
              watches->pending.push_back(++watches->last_id);
              return g_variant_new("(u)", watches->last_id);
            }
            // After set_idle_ms(5000) at clock 100000 the stored time is 95000, so a call at
            // 102000 answers 7000.
            return g_variant_new("(t)", static_cast<guint64>(steady_ms() - last_input->load()));
          })) {}

void GnomeIdleMonitorService::set_idle_ms(std::int64_t milliseconds) {
  last_input_ms_->store(steady_ms() - milliseconds);
  // The new time is stored first, so a client that asks on WatchFired reads it; 999 fires the
  // watches, 1000 does not.
  if (milliseconds >= 1000) return;
  std::vector<guint32> fired;
  {
    std::lock_guard lock(watches_->mutex);
    // The swap leaves pending empty, so an id fires once, and the signals go out without the lock
    // held.
    fired.swap(watches_->pending);
  }
  for (const guint32 id : fired) {
    service_->emit("org.gnome.Mutter.IdleMonitor", "WatchFired", g_variant_new("(u)", id));
  }
}

}  // namespace hl_testsupport
