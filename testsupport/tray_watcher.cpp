#include "testsupport/tray_watcher.hpp"

#include <gio/gio.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "hl_bus/main_loop_thread.hpp"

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

GDBusConnection* connect(const std::string& bus_address) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    const std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the test bus: " + why);
  }
  return bus;
}

// Sets what `properties` (a{sv}) says of the entry; absent ones are left.
void apply_properties(TrayMenuItem& item, GVariant* properties) {
  const gchar* label = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &label)) item.label = label;
  gboolean flag = TRUE;
  if (g_variant_lookup(properties, "visible", "b", &flag)) item.visible = flag;
  if (g_variant_lookup(properties, "enabled", "b", &flag)) item.enabled = flag;
}

TrayLayout get_layout(GDBusConnection* bus, const std::string& name) {
  const gchar* all_properties[] = {nullptr};
  GVariant* reply = call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, all_properties), "(u(ia{sv}av))");
  TrayLayout layout;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &layout.revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize k = 0; k < g_variant_n_children(children); ++k) {
    GVariant* boxed = g_variant_get_child_value(children, k);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuItem item;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &item.id, &properties, nullptr);
    apply_properties(item, properties);
    layout.items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return layout;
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
    : bus_(connect(bus_address)), name_(std::move(item_name)) {}

TrayItemReader::~TrayItemReader() { g_object_unref(bus_); }

std::pair<std::string, std::string> TrayItemReader::tooltip_parts() {
  GVariant* value = item_property(bus_, name_, "ToolTip");
  const gchar* title = nullptr;
  const gchar* text = nullptr;
  g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &text);
  std::pair<std::string, std::string> parts{title, text};
  g_variant_unref(value);
  return parts;
}

std::string TrayItemReader::tooltip() {
  const auto [title, description] = tooltip_parts();
  return description.empty() ? title : title + "\n" + description;
}

std::string TrayItemReader::icon_bytes() {
  GVariant* value = item_property(bus_, name_, "IconPixmap");
  std::string all;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", nullptr, nullptr, &bytes)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    all.append(data, size);
    g_variant_unref(bytes);
  }
  g_variant_unref(value);
  return all;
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
  return layout().items;
}

TrayLayout TrayItemReader::layout() { return get_layout(bus_, name_); }

void TrayItemReader::choose(const std::string& label) {
  for (const TrayMenuItem& item : menu()) {
    if (item.label != label || !item.visible || !item.enabled) continue;
    g_variant_unref(call(bus_, name_, "/MenuBar", "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u),
                         nullptr));
    return;
  }
  throw std::runtime_error("no shown menu entry \"" + label + "\"");
}

struct CachingMenuHost::State {
  GDBusConnection* bus = nullptr;
  std::string name;
  std::mutex mutex;
  std::condition_variable changed;
  TrayLayout kept;  // guarded by mutex
  int fetches = 0;  // guarded by mutex
  std::unique_ptr<hl_bus::SignalListener> layouts;
  std::unique_ptr<hl_bus::SignalListener> properties;

  void fetch() {
    TrayLayout layout = get_layout(bus, name);
    std::lock_guard lock(mutex);
    ++fetches;
    kept = std::move(layout);
    changed.notify_all();
  }
};

CachingMenuHost::CachingMenuHost(const std::string& bus_address, std::string item_name)
    : state_(std::make_shared<State>()) {
  State& state = *state_;
  state.bus = connect(bus_address);
  state.name = std::move(item_name);
  // Both heard before the first read, so that no change falls between.
  state.layouts = std::make_unique<hl_bus::SignalListener>(
      state.bus, "", "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar",
      [&state](GVariant* parameters) {
        guint32 revision = 0;
        gint32 parent = 0;
        g_variant_get(parameters, "(ui)", &revision, &parent);
        {
          std::lock_guard lock(state.mutex);
          if (revision <= state.kept.revision) return;
        }
        state.fetch();
      });
  state.properties = std::make_unique<hl_bus::SignalListener>(
      state.bus, "", "com.canonical.dbusmenu", "ItemsPropertiesUpdated", "/MenuBar",
      [&state](GVariant* parameters) {
        GVariant* updated = g_variant_get_child_value(parameters, 0);
        GVariant* removed = g_variant_get_child_value(parameters, 1);
        std::lock_guard lock(state.mutex);
        for (gsize k = 0; k < g_variant_n_children(updated); ++k) {
          gint32 id = 0;
          GVariant* properties = nullptr;
          g_variant_get_child(updated, k, "(i@a{sv})", &id, &properties);
          for (TrayMenuItem& item : state.kept.items) {
            if (item.id == id) apply_properties(item, properties);
          }
          g_variant_unref(properties);
        }
        for (gsize k = 0; k < g_variant_n_children(removed); ++k) {
          gint32 id = 0;
          GVariantIter* names = nullptr;
          g_variant_get_child(removed, k, "(ias)", &id, &names);
          const gchar* property = nullptr;
          while (g_variant_iter_next(names, "&s", &property)) {
            for (TrayMenuItem& item : state.kept.items) {
              if (item.id != id) continue;
              const std::string_view is(property);
              if (is == "label") item.label.clear();
              if (is == "visible") item.visible = true;
              if (is == "enabled") item.enabled = true;
            }
          }
          g_variant_iter_free(names);
        }
        g_variant_unref(updated);
        g_variant_unref(removed);
        state.changed.notify_all();
      });
  state.fetch();
}

CachingMenuHost::~CachingMenuHost() {
  state_->layouts.reset();
  state_->properties.reset();
  g_object_unref(state_->bus);
}

TrayLayout CachingMenuHost::kept() {
  std::lock_guard lock(state_->mutex);
  return state_->kept;
}

int CachingMenuHost::fetches() {
  std::lock_guard lock(state_->mutex);
  return state_->fetches;
}

bool CachingMenuHost::wait_until(const std::function<bool(const TrayLayout&)>& wanted,
                                 std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return wanted(state_->kept); });
}

}  // namespace hl_testsupport
