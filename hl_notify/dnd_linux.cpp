#include <gio/gio.h>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {
namespace {

// The loop the backends are told on, and the bus they use.
struct Keeper {
  GDBusConnection* bus = nullptr;
  std::unique_ptr<hl_bus::MainLoopThread> loop;
  ~Keeper() {
    loop.reset();
    if (bus != nullptr) g_object_unref(bus);
  }
};

}  // namespace

std::shared_ptr<DoNotDisturb> do_not_disturb_of_this_session(const DndSettings& settings,
                                                             std::function<void()> changed) {
  auto keeper = std::make_shared<Keeper>();
  GError* error = nullptr;
  keeper->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (keeper->bus == nullptr) {
    SPDLOG_LOGGER_DEBUG(dnd_logger(), "No do-not-disturb of the notification services: {}",
                        error->message);
    g_error_free(error);
  }
  std::vector<std::unique_ptr<DndBackend>> backends;
  keeper->loop = std::make_unique<hl_bus::MainLoopThread>([&] {
    const auto add = [&](std::unique_ptr<DndBackend> backend) {
      if (backend) backends.push_back(std::move(backend));
    };
    if (keeper->bus != nullptr) {
      add(make_dunst_dnd(keeper->bus, changed));
      add(make_kde_dnd(keeper->bus, changed));
      add(make_mako_dnd(keeper->bus, settings.mako_mode));
    }
    add(make_gnome_dnd(changed));
  });
  return std::make_shared<DoNotDisturb>(std::move(backends), std::move(keeper));
}

}  // namespace hl_notify
