#include "testsupport/tray_watcher.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace hl_testsupport {
namespace {

const char* const kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

// A call to the item's process; throws with the bus's message.
GVariant* call(GDBusConnection* bus, const std::string& name, const char* path,
               const char* interface, const char* method, GVariant* parameters,
               const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path, interface, method, parameters,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + " failed: " + why);
  }
  return reply;
}

GVariant* item_property(GDBusConnection* bus, const std::string& name, const char* property) {
  GVariant* reply = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

struct TrayWatcher::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> registered;
};

TrayWatcher::TrayWatcher(const std::string& bus_address) : state_(std::make_shared<State>()) {
  service_ = std::make_unique<BusService>(
      bus_address, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kIntrospection,
      [state = state_](const std::string& method, GVariant* parameters) -> GVariant* {
        if (method == "RegisterStatusNotifierItem") {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          std::lock_guard lock(state->mutex);
          state->registered.emplace_back(service);
          state->changed.notify_all();
        }
        return nullptr;
      });
}

TrayWatcher::~TrayWatcher() = default;

std::vector<std::string> TrayWatcher::registered() {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

bool TrayWatcher::wait_for(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->registered.size() >= count; });
}

void TrayWatcher::stop_waiting() {
  std::lock_guard lock(state_->mutex);
  state_->registered.emplace_back();
  state_->changed.notify_all();
}

void TrayWatcher::vanish() { service_->vanish(); }
void TrayWatcher::appear() { service_->appear(); }

TrayItemReader::TrayItemReader(const std::string& bus_address, std::string item_name)
    : name_(std::move(item_name)) {
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + why);
  }
}

TrayItemReader::~TrayItemReader() { g_object_unref(bus_); }

std::string TrayItemReader::tooltip() {
  GVariant* value = item_property(bus_, name_, "ToolTip");
  const gchar* text = nullptr;
  g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, nullptr, &text);
  std::string result = text;
  g_variant_unref(value);
  return result;
}

std::vector<std::pair<int, int>> TrayItemReader::pixmap_sizes(bool* whole) {
  GVariant* value = item_property(bus_, name_, "IconPixmap");
  std::vector<std::pair<int, int>> sizes;
  if (whole) *whole = true;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
    sizes.emplace_back(width, height);
    if (whole && g_variant_get_size(bytes) != gsize(width) * height * 4) *whole = false;
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  return sizes;
}

std::vector<TrayMenuItem> TrayItemReader::menu() {
  g_variant_unref(call(bus_, name_, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                       g_variant_new("(i)", 0), "(b)"));
  const gchar* all_properties[] = {nullptr};
  GVariant* reply = call(bus_, name_, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, all_properties), "(u(ia{sv}av))");
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", nullptr, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<TrayMenuItem> items;
  for (gsize k = 0; k < g_variant_n_children(children); ++k) {
    GVariant* boxed = g_variant_get_child_value(children, k);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuItem item;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &properties, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
    gboolean visible = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &visible)) item.visible = visible;
    items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

void TrayItemReader::choose(const std::string& label) {
  for (const TrayMenuItem& item : menu()) {
    if (item.label != label || !item.visible) continue;
    g_variant_unref(call(bus_, name_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u),
                         nullptr));
    return;
  }
  throw std::runtime_error("no shown menu entry \"" + label + "\"");
}

}  // namespace hl_testsupport
