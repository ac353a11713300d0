#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "ext-idle-notify-v1-client-protocol.h"
#include "hl_core/log.hpp"
#include "hl_input/idle_linux.hpp"
#include "hl_input/wayland_connection_linux.hpp"
#include "kde-idle-client-protocol.h"

namespace hl_input {

using Clock = std::chrono::steady_clock;

struct WaylandIdleSource::State {
  std::unique_ptr<WaylandConnection> connection;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  ext_idle_notification_v1* ext_notification = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout = nullptr;
  std::string protocol;

  std::mutex mutex;
  bool idle = false;
  Clock::time_point idle_since;  // when the compositor said "idled"
  bool gone = false;
  bool gone_said = false;

  void idled() {
    std::lock_guard lock(mutex);
    idle = true;
    idle_since = Clock::now();
  }
  std::function<void()> on_resumed;
  void resumed() {
    std::function<void()> tell;
    {
      std::lock_guard lock(mutex);
      idle = false;
      tell = on_resumed;
    }
    if (tell) tell();
  }
  ~State();
};

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_input.last_input");
  return log;
}

using State = WaylandIdleSource::State;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && state->seat == nullptr) {
    state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
    state->ext_notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
    state->kde_idle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistry = {on_global, on_global_remove};

const ext_idle_notification_v1_listener kExtListener = {
    [](void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->idled(); },
    [](void* data, ext_idle_notification_v1*) { static_cast<State*>(data)->resumed(); },
};

const org_kde_kwin_idle_timeout_listener kKdeListener = {
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->idled(); },
    [](void* data, org_kde_kwin_idle_timeout*) { static_cast<State*>(data)->resumed(); },
};

}  // namespace

State::~State() {
  if (connection == nullptr) return;
  connection->stop();
  if (ext_notification != nullptr) ext_idle_notification_v1_destroy(ext_notification);
  if (kde_timeout != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout);
  if (ext_notifier != nullptr) ext_idle_notifier_v1_destroy(ext_notifier);
  if (kde_idle != nullptr) org_kde_kwin_idle_destroy(kde_idle);
  if (seat != nullptr) wl_seat_destroy(seat);
  if (registry != nullptr) wl_registry_destroy(registry);
}

std::unique_ptr<WaylandIdleSource> WaylandIdleSource::connect(std::string& why_not) {
  auto state = std::make_unique<State>();
  state->connection = WaylandConnection::connect(why_not);
  if (state->connection == nullptr) return nullptr;
  state->registry = wl_display_get_registry(state->connection->display());
  wl_registry_add_listener(state->registry, &kRegistry, state.get());
  if (!state->connection->roundtrip()) {
    why_not = "the Wayland compositor did not answer";
    return nullptr;
  }
  if (state->seat == nullptr) {
    why_not = "the Wayland compositor offers no seat";
    return nullptr;
  }
  if (state->ext_notifier != nullptr) {
    state->protocol = "ext-idle-notify-v1";
    state->ext_notification =
        ext_idle_notifier_v1_get_idle_notification(state->ext_notifier, kTimeoutMs, state->seat);
    ext_idle_notification_v1_add_listener(state->ext_notification, &kExtListener, state.get());
  } else if (state->kde_idle != nullptr) {
    state->protocol = "org_kde_kwin_idle";
    state->kde_timeout =
        org_kde_kwin_idle_get_idle_timeout(state->kde_idle, state->seat, kTimeoutMs);
    org_kde_kwin_idle_timeout_add_listener(state->kde_timeout, &kKdeListener, state.get());
  } else {
    why_not = "the Wayland compositor offers neither ext-idle-notify-v1 nor org_kde_kwin_idle";
    return nullptr;
  }
  if (!state->connection->roundtrip()) {
    why_not = "the Wayland compositor did not answer";
    return nullptr;
  }
  State& running = *state;
  state->connection->start([&running] {
    std::lock_guard lock(running.mutex);
    running.gone = true;
  });
  return std::unique_ptr<WaylandIdleSource>(new WaylandIdleSource(std::move(state)));
}

WaylandIdleSource::WaylandIdleSource(std::unique_ptr<State> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  state_->on_resumed = [this] { returned(); };
}

WaylandIdleSource::~WaylandIdleSource() = default;

const std::string& WaylandIdleSource::protocol() const { return state_->protocol; }

std::optional<hl_core::Duration> WaylandIdleSource::idle() {
  std::lock_guard lock(state_->mutex);
  if (state_->gone) {
    if (!state_->gone_said) {
      SPDLOG_LOGGER_WARN(logger(),
                         "The Wayland compositor has gone: no idle time, sending nothing");
      state_->gone_said = true;
    }
    return std::nullopt;
  }
  if (!state_->idle) return hl_core::Duration::zero();
  // "idled" came kTimeoutMs after the last input.
  return std::chrono::duration_cast<hl_core::Duration>(Clock::now() - state_->idle_since) +
         std::chrono::milliseconds(kTimeoutMs);
}

}  // namespace hl_input
