#include "testsupport/desktop_bus.hpp"

#include <gio/gio.h>
#include <signal.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace hl_testsupport {

PrivateSessionBus::PrivateSessionBus(std::string variable) : variable_(std::move(variable)) {
  if (const char* previous = std::getenv(variable_.c_str())) {
    previous_ = previous;
    had_previous_ = true;
  }
  // A bus of its own configuration: no service files, so that a name nobody owns is never
  // started on demand (a notification daemon of the machine, say).
  char config_path[] = "/tmp/hl-test-bus-XXXXXX";
  const int fd = mkstemp(config_path);
  if (fd < 0) throw std::runtime_error("cannot write the test bus configuration");
  const std::string config = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <!-- Programs of the headless compositor's session run as another user. -->
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  if (write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    close(fd);
    throw std::runtime_error("cannot write the test bus configuration");
  }
  close(fd);
  config_path_ = config_path;
  daemon_ = std::make_unique<Process>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config_path_, "--nofork", "--print-address=1"});
  const auto line = daemon_->read_line(std::chrono::seconds(10));
  if (!line || line->empty()) throw std::runtime_error("dbus-daemon did not start");
  address_ = *line;
  setenv(variable_.c_str(), address_.c_str(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  daemon_->stop(SIGTERM);
  std::remove(config_path_.c_str());
  if (had_previous_) {
    setenv(variable_.c_str(), previous_.c_str(), 1);
  } else {
    unsetenv(variable_.c_str());
  }
}

PrivateSessionBus& session_bus_for_tests() {
  static PrivateSessionBus bus;
  return bus;
}

namespace {

const char* const kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>)";

}  // namespace

struct NotificationDaemon::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  std::vector<std::uint32_t> closed;
  std::uint32_t next_id = 1;
  bool hanging = false;
  std::vector<std::string> capabilities{"body"};
  std::string server_name = "recording-daemon";
};

namespace {

GVariant* answer(NotificationDaemon::State& state, const std::string& method,
                 GVariant* parameters) {
  if (method == "Notify") {
    const gchar* app_name = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 expire_timeout = -1;
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary,
                  &body, &actions, &hints, &expire_timeout);
    std::string desktop_entry;
    std::optional<int> urgency;
    const gchar* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) desktop_entry = entry;
    guchar level = 0;
    if (g_variant_lookup(hints, "urgency", "y", &level)) urgency = level;
    g_variant_unref(hints);
    std::vector<std::string> action_texts;
    GVariantIter iter;
    g_variant_iter_init(&iter, actions);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&iter, "&s", &text)) action_texts.emplace_back(text);
    g_variant_unref(actions);
    std::unique_lock lock(state.mutex);
    const std::uint32_t id = replaces != 0 ? replaces : state.next_id++;
    state.received.push_back({id, app_name, icon, summary, body, std::move(action_texts),
                              desktop_entry, urgency, expire_timeout});
    state.changed.notify_all();
    // A daemon that owns the name but hangs: no answer, to this call or any other, until
    // released (or for a minute at most).
    state.changed.wait_for(lock, std::chrono::minutes(1), [&] { return !state.hanging; });
    return g_variant_new("(u)", id);
  }
  if (method == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    std::lock_guard lock(state.mutex);
    state.closed.push_back(id);
    return nullptr;
  }
  if (method == "GetCapabilities") {
    std::lock_guard lock(state.mutex);
    std::vector<const gchar*> capabilities;
    for (const auto& capability : state.capabilities) capabilities.push_back(capability.c_str());
    capabilities.push_back(nullptr);
    return g_variant_new("(^as)", capabilities.data());
  }
  std::lock_guard lock(state.mutex);
  return g_variant_new("(ssss)", state.server_name.c_str(), "hourloom-tests", "1", "1.2");
}

}  // namespace

// The callback holds its own share of State instead of a pointer to this object, so State lives as
// long as the callback does. state_ is declared before service_ and is therefore ready when the
// lambda copies it.
NotificationDaemon::NotificationDaemon(const std::string& bus_address)
    : state_(std::make_shared<State>()),
      service_(std::make_unique<BusService>(
          bus_address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
          kIntrospection, [state = state_](const std::string& method, GVariant* parameters) {
            return answer(*state, method, parameters);
          })) {}

// Runs before the members are destroyed, so a Notify still waiting in answer is let go before the
// service is torn down.
NotificationDaemon::~NotificationDaemon() { hang(false); }

void NotificationDaemon::hang(bool hanging) {
  std::lock_guard lock(state_->mutex);
  state_->hanging = hanging;
  state_->changed.notify_all();
}

std::vector<ReceivedNotification> NotificationDaemon::received() {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::uint32_t> NotificationDaemon::closed() {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

// next_id stays: after three fresh notifications and a clear, the next fresh one gets 4, while
// wait_for counts from zero again.
void NotificationDaemon::clear() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
  state_->closed.clear();
}

// Counts the entries since the last clear, not since this call, so it returns at once when enough
// are there already.
bool NotificationDaemon::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return state_->received.size() >= count; });
}

void NotificationDaemon::set_capabilities(std::vector<std::string> capabilities) {
  std::lock_guard lock(state_->mutex);
  state_->capabilities = std::move(capabilities);
}

void NotificationDaemon::set_server_name(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->server_name = std::move(name);
}

void NotificationDaemon::invoke_action(std::uint32_t id, const std::string& key) {
  service_->emit("org.freedesktop.Notifications", "ActionInvoked",
                 g_variant_new("(us)", id, key.c_str()));
}

void NotificationDaemon::vanish() { service_->vanish(); }

void NotificationDaemon::appear() { service_->appear(); }

}  // namespace hl_testsupport
