// hl-notify start's icon in GNOME's top bar: a headless GNOME Shell with the Debian extension
// that shows status notifier items (the one Ubuntu enables by default). The extension owns the
// watcher, reads the icon's menu and puts it in the top bar; "Snooze 1 h" sent as the Shell's
// menu sends it snoozes.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "hl_core/config.hpp"
#include "hl_notify/hold.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_gnome.hpp"
#include "testsupport/process.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/tray_watcher.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

using hl_testsupport::HeadlessGnome;
using hl_testsupport::Process;
using namespace std::chrono_literals;

// What a program printed on standard output, all of it.
std::string output_of(Process& process) {
  std::string text;
  while (auto line = process.read_line(20s)) text += *line + "\n";
  process.wait();
  return text;
}

// The answer of one call on the bus, or nullptr.
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                     G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                     10000, nullptr, nullptr);
}

// The items that the watcher knows, as it names them.
std::vector<std::string> registered_items(GDBusConnection* bus) {
  std::vector<std::string> items;
  GVariant* reply =
      call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
           "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
           "(v)");
  if (reply == nullptr) return items;
  GVariant* names = nullptr;
  g_variant_get(reply, "(v)", &names);
  for (gsize i = 0; i < g_variant_n_children(names); ++i) {
    const gchar* name = nullptr;
    g_variant_get_child(names, i, "&s", &name);
    items.emplace_back(name);
  }
  g_variant_unref(names);
  g_variant_unref(reply);
  return items;
}

std::string owner_of(GDBusConnection* bus, const std::string& name) {
  GVariant* reply =
      call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
           "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  if (reply == nullptr) return "";
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string text = owner;
  g_variant_unref(reply);
  return text;
}

TEST(GnomeTopBar, ShowsTheIconReadsItsMenuAndItsMenuSnoozes) {
  hl_testsupport::TestServer server{0, {"--hostname", "desk"}};
  hl_testsupport::point_client_config_at(server.port());
  const std::string bus_address = hl_testsupport::session_bus_for_tests().address();
  HeadlessGnome gnome(bus_address, {HeadlessGnome::kAppIndicatorExtension});
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  const std::string shell = owner_of(bus, "org.gnome.Shell");
  ASSERT_FALSE(shell.empty());
  ASSERT_TRUE(hl_testsupport::eventually(
      [&] { return owner_of(bus, "org.kde.StatusNotifierWatcher") == shell; }, 20s))
      << "the extension owns the watcher\n"
      << gnome.log();

  // Who reads which menu: the bus's monitor, which prints a line as each message passes.
  Process monitor("/usr/bin/stdbuf",
                  {"-oL", "dbus-monitor", "--address", bus_address,
                   "type='method_call',interface='com.canonical.dbusmenu',member='GetLayout'"});
  // It watches once it has given up its own name.
  bool watching = false;
  while (!watching) {
    const auto line = monitor.read_line(10s);
    ASSERT_TRUE(line.has_value()) << "dbus-monitor did not start";
    watching = line->find("member=NameLost") != std::string::npos;
  }

  // Debian's tray extension for Shell 43 now and then drops an item while it reads the item's
  // first properties, a fault of its own that its log names ("While initalizing proxy for
  // ..."), and never reads that item's menu. Only then is the icon offered once more, by a new
  // service.
  std::unique_ptr<Process> service;
  std::string item;
  std::string item_owner;
  bool read = false;
  std::string seen;
  for (int attempt = 0; attempt < 2 && !read; ++attempt) {
    if (attempt > 0) {
      if (gnome.log().find("While initalizing proxy for org.kde.StatusNotifierItem-") ==
          std::string::npos) {
        break;
      }
      EXPECT_EQ(service->stop(SIGTERM).exit_status, 0);
      ASSERT_TRUE(hl_testsupport::eventually([&] { return registered_items(bus).empty(); }, 20s));
    }
    service =
        std::make_unique<Process>(HL_NOTIFY_PATH, std::vector<std::string>{"--testing", "start"});
    ASSERT_TRUE(service->wait_for_error_text("[INFO ]: Tray icon shown"));
    std::vector<std::string> items;
    ASSERT_TRUE(hl_testsupport::eventually(
        [&] {
          items = registered_items(bus);
          return !items.empty();
        },
        20s));
    // A name, or a name and a path.
    item = items.front().substr(0, items.front().find('/'));
    item_owner = owner_of(bus, item);
    ASSERT_FALSE(item_owner.empty()) << item;

    // In the top bar, shown.
    std::vector<std::string> shown;
    EXPECT_TRUE(hl_testsupport::eventually(
        [&] {
          shown = gnome.top_bar_items();
          return std::any_of(shown.begin(), shown.end(), [](const std::string& name) {
            return name.rfind("appindicator-", 0) == 0;
          });
        },
        20s))
        << ::testing::PrintToString(shown) << gnome.log();

    // The Shell read the item's menu.
    while (!read) {
      const auto line = monitor.read_line(20s);
      if (!line) break;
      seen += *line + "\n";
      read = line->find("sender=" + shell + " ") != std::string::npos &&
             line->find("destination=" + item_owner + " ") != std::string::npos;
    }
  }
  EXPECT_TRUE(read) << "no GetLayout from the Shell (" << shell << ") to " << item_owner << ":\n"
                    << seen << gnome.log();
  monitor.stop(SIGTERM);

  hl_testsupport::TrayItemReader reader(bus_address, item);
  reader.choose("Snooze 1 h");
  std::string snoozed;
  for (int attempt = 0; attempt < 100 && snoozed.rfind("Snoozed until ", 0) != 0; ++attempt) {
    Process snooze(HL_NOTIFY_PATH, {"snooze", "--testing"});
    snoozed = output_of(snooze);
  }
  EXPECT_EQ(snoozed.rfind("Snoozed until ", 0), 0u) << snoozed;
  write_snooze(snooze_file(true), std::nullopt);
  EXPECT_EQ(service->stop(SIGTERM).exit_status, 0);
  g_object_unref(bus);
  std::filesystem::remove(hl_core::config_file("hl-notify"));
}

}  // namespace
}  // namespace hl_notify
