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
#include <filesystem>
#include <map>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/tray/held_mark.hpp"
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
  TrayState state;  // guarded by mutex: the tooltip and the icon as last set
  std::vector<Pixmap> pixmaps;
  std::vector<Pixmap> held_pixmaps;
  std::filesystem::path watched;
  std::string bus_name;
  GDBusConnection* bus = nullptr;
  unsigned object = 0;
  unsigned owner = 0;
  unsigned watch = 0;
  GFileMonitor* monitor = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  unsigned menu_retry = 0;  // the source of the next try
  int menu_tries_left = 0;
  bool menu_answered = false;
  bool watcher_seen = false;
  std::atomic<bool> registered{false};
  bool absence_told = false;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<TrayChoice, DbusmenuMenuitem*> items;  // one reference each, in or out of the menu
  std::vector<TrayChoice> laid_out;               // the menu's entries, in order
  std::unique_ptr<hl_bus::MainLoopThread> loop;   // last: its thread ends first

  ~Impl() { g_object_unref(cancellable); }

  // On the loop's thread: the menu as `entries`. A host that keeps the menu learns of another
  // set of entries from the layout (a new revision and LayoutUpdated, which the server sends
  // for each child added or removed) and of a label or state from ItemsPropertiesUpdated; an
  // entry hidden by a property instead would leave such a host with the size of the old menu.
  void show_entries(const std::vector<TrayEntry>& entries) {
    std::vector<TrayChoice> choices;
    for (const TrayEntry& entry : entries) {
      DbusmenuMenuitem* item = items.at(entry.choice);
      const gchar* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
      if (label == nullptr || entry.label != label) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
      }
      if (dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED) !=
          entry.enabled) {
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      }
      choices.push_back(entry.choice);
    }
    if (choices == laid_out) return;
    for (const TrayChoice choice : laid_out) {
      dbusmenu_menuitem_child_delete(menu_root, items.at(choice));
    }
    for (const TrayChoice choice : choices) {
      dbusmenu_menuitem_child_append(menu_root, items.at(choice));
    }
    laid_out = std::move(choices);
  }

  void build_menu(const std::vector<TrayEntry>& entries) {
    menu_server = dbusmenu_server_new(kMenuPath);
    menu_root = dbusmenu_menuitem_new();
    for (const TrayChoice choice :
         {TrayChoice::kTimeToday, TrayChoice::kHoldState, TrayChoice::kSnoozeHour,
          TrayChoice::kSnoozeTomorrow, TrayChoice::kResume, TrayChoice::kLiftQuietHours,
          TrayChoice::kOpenHourloom, TrayChoice::kQuit}) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      g_object_set_data(G_OBJECT(item), "hl-choice", GINT_TO_POINTER(int(choice) + 1));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer data) {
                         auto* self = static_cast<Impl*>(data);
                         const int picked =
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), "hl-choice"));
                         if (self->handlers.chosen) self->handlers.chosen(TrayChoice(picked - 1));
                       }),
                       this);
      items[choice] = item;
    }
    // A host asks before it opens the menu: it then shows the state of that moment.
    g_signal_connect(menu_root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(+[](DbusmenuMenuitem*, gpointer data) -> gboolean {
                       auto* self = static_cast<Impl*>(data);
                       if (self->handlers.menu) self->show_entries(self->handlers.menu());
                       return TRUE;
                     }),
                     this);
    show_entries(entries);
    dbusmenu_server_set_root(menu_server, menu_root);
  }

  // The snooze file is written through a temporary file renamed into place: the folder's
  // events for the file itself are those that matter.
  void watch_file() {
    if (watched.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(watched.parent_path(), ignored);
    GFile* file = g_file_new_for_path(watched.c_str());
    GError* error = nullptr;
    monitor = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (monitor == nullptr) {
      // The tooltip then follows at the next minute's look.
      SPDLOG_LOGGER_WARN(tray_logger(), "Cannot watch {}: {}", watched.string(), error->message);
      g_error_free(error);
      return;
    }
    g_signal_connect(
        monitor, "changed",
        G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
          if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED ||
              event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT ||
              event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
            return;
          }
          auto* self = static_cast<Impl*>(data);
          if (self->handlers.changed) self->handlers.changed();
        }),
        this);
  }

  // The menu's server exports its object once it has the bus, at a moment of its own: a host
  // reads the menu as soon as the item registers, so the item registers once the menu answers.
  void register_once_the_menu_answers(int tries_left) {
    if (menu_answered) {
      register_with_watcher();
      return;
    }
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), kMenuPath, "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) g_variant_unref(reply);
          if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // torn down meanwhile
          }
          auto* self = static_cast<Impl*>(data);
          const int tries = self->menu_tries_left;
          if (error != nullptr) g_error_free(error);
          if (reply != nullptr || tries <= 0) {
            self->menu_answered = reply != nullptr;
            self->register_with_watcher();
            return;
          }
          self->menu_retry = g_timeout_add(
              20,
              +[](gpointer again) -> gboolean {
                auto* tray = static_cast<Impl*>(again);
                tray->menu_retry = 0;
                tray->register_once_the_menu_answers(tray->menu_tries_left - 1);
                return G_SOURCE_REMOVE;
              },
              self);
        },
        this);
    menu_tries_left = tries_left;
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
    if (is == "IconPixmap") {
      std::lock_guard lock(mutex);
      return pixmaps_variant(state.held ? held_pixmaps : pixmaps);
    }
    if (is == "OverlayIconPixmap" || is == "AttentionIconPixmap") return pixmaps_variant({});
    // The tooltip's title carries the text: some hosts show the title alone (LXQt), and
    // those that show both show a title without a description as well.
    if (is == "ToolTip") {
      std::lock_guard lock(mutex);
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_variant({}), state.tooltip.c_str(), "");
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
    build_menu(state.menu);
    watch_file();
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
          self->register_once_the_menu_answers(250);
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
    g_cancellable_cancel(cancellable);
    if (menu_retry != 0) g_source_remove(menu_retry);
    menu_retry = 0;
    if (watch != 0) g_bus_unwatch_name(watch);
    if (owner != 0) g_bus_unown_name(owner);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (monitor != nullptr) {
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (menu_root != nullptr) g_object_unref(menu_root);
    for (const auto& [choice, item] : items) g_object_unref(item);
    if (bus != nullptr) g_object_unref(bus);
  }
};

Tray::Tray(const std::string& name, const TrayState& state, Handlers handlers,
           const std::filesystem::path& watched)
    : impl_(std::make_unique<Impl>()) {
  Impl& tray = *impl_;
  tray.id = name;
  tray.handlers = std::move(handlers);
  tray.state = state;
  tray.watched = watched;
  try {
    Pixmap logo = read_png(icon_path());
    for (const int factor : {8, 4, 2}) {
      if (logo.width % factor == 0 && logo.height % factor == 0) {
        tray.pixmaps.push_back(shrink(logo, factor));
      }
    }
    tray.pixmaps.push_back(std::move(logo));
    tray.held_pixmaps = tray.pixmaps;
    for (Pixmap& pixmap : tray.held_pixmaps) {
      draw_held_mark(pixmap.argb.data(), pixmap.width, pixmap.height, kArgbBytes);
    }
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

void Tray::set_state(const TrayState& state) {
  Impl& tray = *impl_;
  TrayState before;
  {
    std::lock_guard lock(tray.mutex);
    // Nothing changed: the tray's thread is left asleep.
    if (tray.state == state) return;
    before = tray.state;
    tray.state = state;
  }
  tray.loop->run([&tray, &state, &before] {
    tray.show_entries(state.menu);
    const auto emit = [&](const char* signal) {
      g_dbus_connection_emit_signal(tray.bus, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                    signal, nullptr, nullptr);
    };
    if (before.tooltip != state.tooltip) emit("NewToolTip");
    if (before.held != state.held) emit("NewIcon");
  });
}

}  // namespace hl_notify
