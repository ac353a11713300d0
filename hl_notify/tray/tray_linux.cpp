// The tray icon on Linux desktops: a StatusNotifierItem on the session bus, registered with the
// desktop's org.kde.StatusNotifierWatcher (Plasma, the trays of bars such as Waybar, XFCE,
// GNOME with the AppIndicator extension), its menu served by libdbusmenu-glib.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/tray/png_linux.hpp"
#include "hl_notify/tray/tray.hpp"

namespace hl_notify {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemInterface = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// A smaller copy, each pixel the mean of a block of `factor` by `factor`.
Pixmap shrink(const Pixmap& image, int factor) {
  Pixmap small{image.width / factor, image.height / factor, {}};
  small.argb.resize(std::size_t(small.width) * small.height * 4);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      for (int channel = 0; channel < 4; ++channel) {
        int sum = 0;
        for (int dy = 0; dy < factor; ++dy) {
          for (int dx = 0; dx < factor; ++dx) {
            sum += image.argb[((std::size_t(y) * factor + dy) * image.width + x * factor + dx) * 4 +
                              channel];
          }
        }
        small.argb[(std::size_t(y) * small.width + x) * 4 + channel] =
            std::uint8_t(sum / (factor * factor));
      }
    }
  }
  return small;
}

GVariant* pixmaps_variant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Pixmap& pixmap : pixmaps) {
    g_variant_builder_add_value(
        &builder, g_variant_new("(ii@ay)", pixmap.width, pixmap.height,
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                          pixmap.argb.size(), 1)));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

struct Tray::Impl {
  Handlers handlers;
  std::string id;
  std::mutex mutex;
  std::string tooltip;      // guarded by mutex
  bool shown_held = false;  // guarded by mutex: the hold as the menu last showed it
  std::vector<Pixmap> pixmaps;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  unsigned object = 0;
  unsigned owner = 0;
  unsigned watch = 0;
  bool watcher_seen = false;
  std::atomic<bool> registered{false};
  bool absence_told = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<TrayChoice, DbusmenuMenuitem*> entries;
  std::unique_ptr<hl_bus::MainLoopThread> loop;  // last: its thread ends first

  // On the loop's thread: the entries shown as the hold is.
  void show_entries(bool held) {
    for (const auto& [choice, item] : entries) {
      const bool visible = tray_shows(choice, held);
      if (dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE) != visible) {
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, visible);
      }
    }
  }

  void build_menu() {
    menu_server = dbusmenu_server_new(kMenuPath);
    menu_root = dbusmenu_menuitem_new();
    // Every entry either state may show; the hold picks the visible ones.
    for (const TrayEntry& entry : all_tray_entries()) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      g_object_set_data(G_OBJECT(item), "hl-choice", GINT_TO_POINTER(int(entry.choice) + 1));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const int choice =
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), "hl-choice"));
                         if (self->handlers.chosen) self->handlers.chosen(TrayChoice(choice - 1));
                       }),
                       this);
      dbusmenu_menuitem_child_append(menu_root, item);
      entries[entry.choice] = item;
      g_object_unref(item);
    }
    // A host asks before it opens the menu: it then shows the state of that moment.
    g_signal_connect(menu_root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(+[](DbusmenuMenuitem*, gpointer data) -> gboolean {
                       auto* self = static_cast<Impl*>(data);
                       self->show_entries(self->handlers.held && self->handlers.held());
                       return TRUE;
                     }),
                     this);
    show_entries(handlers.held && handlers.held());
    dbusmenu_server_set_root(menu_server, menu_root);
  }

  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) {
            g_variant_unref(reply);
            auto* self = static_cast<Impl*>(data);
            self->registered = true;
            SPDLOG_LOGGER_INFO(tray_logger(), "Tray icon shown");
            if (self->handlers.shown) self->handlers.shown();
          } else {
            SPDLOG_LOGGER_WARN(tray_logger(), "The tray did not take the icon: {}", error->message);
            g_error_free(error);
          }
        },
        this);
  }

  GVariant* property(const gchar* name) {
    const std::string_view is(name);
    if (is == "Category") return g_variant_new_string("ApplicationStatus");
    if (is == "Id") return g_variant_new_string(id.c_str());
    if (is == "Title") return g_variant_new_string("Hourloom");
    if (is == "Status") return g_variant_new_string("Active");
    if (is == "WindowId") return g_variant_new_int32(0);
    if (is == "IconPixmap") return pixmaps_variant(pixmaps);
    if (is == "OverlayIconPixmap" || is == "AttentionIconPixmap") return pixmaps_variant({});
    if (is == "ToolTip") {
      std::lock_guard lock(mutex);
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), "Hourloom", tooltip.c_str());
    }
    if (is == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (is == "Menu") return g_variant_new_object_path(kMenuPath);
    // IconThemePath, IconName and the other names: none.
    return g_variant_new_string(pixmaps.empty() && is == "IconName" ? "appointment-soon" : "");
  }

  void setup() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      const std::string why = error->message;
      g_error_free(error);
      throw TrayError("no session bus: " + why);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
    static const GDBusInterfaceVTable kVTable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          // A host that opens no menu on a left click activates: the day, as "Time today".
          if (std::strcmp(method, "Activate") == 0 && self->handlers.chosen) {
            self->handlers.chosen(TrayChoice::kTimeToday);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer data) -> GVariant* { return static_cast<Impl*>(data)->property(name); },
        nullptr,
        {}};
    object = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kVTable, this,
                                               nullptr, &error);
    g_dbus_node_info_unref(node);
    if (object == 0) {
      const std::string why = error->message;
      g_error_free(error);
      throw TrayError("cannot offer the icon on the session bus: " + why);
    }
    build_menu();
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    owner = g_bus_own_name_on_connection(bus, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                         nullptr, nullptr, nullptr, nullptr);
    // Registered whenever a watcher appears: at the start, and after a tray that restarted.
    watch = g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->watcher_seen = true;
          self->absence_told = false;
          self->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          self->registered = false;
          if (self->absence_told) return;
          self->absence_told = true;
          SPDLOG_LOGGER_INFO(tray_logger(), "{}",
                             self->watcher_seen
                                 ? "The tray went away: the icon shows again when it is back"
                                 : "No tray icon yet: no tray on this desktop (no "
                                   "StatusNotifierWatcher on the session bus); it shows once "
                                   "one starts");
        },
        this, nullptr);
  }

  void teardown() {
    if (watch != 0) g_bus_unwatch_name(watch);
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (menu_root != nullptr) g_object_unref(menu_root);
    if (bus != nullptr) g_object_unref(bus);
  }
};

Tray::Tray(const std::string& name, const std::string& tooltip, Handlers handlers)
    : impl_(std::make_unique<Impl>()) {
  Impl& tray = *impl_;
  tray.id = name;
  tray.handlers = std::move(handlers);
  tray.tooltip = tooltip;
  try {
    Pixmap logo = read_png(icon_path());
    for (const int factor : {8, 4, 2}) {
      if (logo.width % factor == 0 && logo.height % factor == 0) {
        tray.pixmaps.push_back(shrink(logo, factor));
      }
    }
    tray.pixmaps.push_back(std::move(logo));
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_WARN(tray_logger(), "The tray shows a stock icon: {}", error.what());
  }
  tray.loop = std::make_unique<hl_bus::MainLoopThread>(
      [&tray] {
        try {
          tray.setup();
        } catch (...) {
          tray.teardown();
          throw;
        }
      },
      true);
}

Tray::~Tray() {
  Impl& tray = *impl_;
  tray.loop->run([&tray] { tray.teardown(); });
  tray.loop.reset();
}

bool Tray::shown() const { return impl_->registered; }

void Tray::set_state(const std::string& tooltip, bool held) {
  Impl& tray = *impl_;
  {
    std::lock_guard lock(tray.mutex);
    // Nothing changed: the tray's thread is left asleep.
    if (tray.tooltip == tooltip && tray.shown_held == held) return;
    tray.tooltip = tooltip;
    tray.shown_held = held;
  }
  tray.loop->run([&tray, held] {
    tray.show_entries(held);
    g_dbus_connection_emit_signal(tray.bus, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                  "NewToolTip", nullptr, nullptr);
  });
}

}  // namespace hl_notify
