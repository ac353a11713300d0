// hl-notify status in a real status bar: Waybar on a headless sway, with a module that follows
// the day. The bar must draw exactly what the one-shot command prints, and leave no status
// process behind when it ends.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hl_notify/hold.hpp"
#include "hl_notify/settings.hpp"
#include "testsupport/desktop_bus.hpp"
#include "testsupport/headless_compositor.hpp"
#include "testsupport/scoped_env.hpp"
#include "testsupport/testserver_process.hpp"
#include "testsupport/tray_watcher.hpp"
#include "testsupport/wait.hpp"

namespace hl_notify {
namespace {

namespace fs = std::filesystem;
using hl_testsupport::Process;
using namespace std::chrono_literals;

// What a program printed on standard output, all of it.
std::string output_of(Process& process) {
  std::string text;
  while (auto line = process.read_line(20s)) text += *line + "\n";
  process.wait();
  return text;
}

// The processes whose command line holds `part`.
std::vector<std::string> processes_with(const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline");
    std::string line;
    if (!std::getline(file, line, '\0')) continue;
    std::string command = line;
    while (std::getline(file, line, '\0')) command += " " + line;
    if (command.find(part) != std::string::npos) found.push_back(command);
  }
  return found;
}

class StatusBar : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bar runs as the compositor's user, with a configuration home of its own there.
    config_home = fs::path(sway.runtime_dir()) / "xdg-config";
    hl_testsupport::ScopedEnvironment env({{"XDG_CONFIG_HOME", config_home.string()}});
    hl_testsupport::point_client_config_at(server.port());
    load_alerts();  // writes the alerts' file, which the session user may not
    // Made for this process's user alone: handed over to the session's user, who reads it.
    struct stat session {};
    if (::stat(sway.runtime_dir().c_str(), &session) == 0) {
      ::lchown(config_home.c_str(), session.st_uid, session.st_gid);
      for (const auto& entry : fs::recursive_directory_iterator(config_home)) {
        ::lchown(entry.path().c_str(), session.st_uid, session.st_gid);
      }
    }
    std::ofstream(sway.runtime_dir() + "/style.css")
        << "* { font-family: \"DejaVu Sans\"; font-size: 14px; }\n"
           "window#waybar { background: #202020; color: #ffffff; }\n"
           "#custom-hourloom.limit { color: #ff9060; }\n";
  }

  // Starts Waybar with one custom module of `module` (JSON members) and waits until its bar is
  // configured.
  std::unique_ptr<Process> start_bar(const std::string& name, const std::string& module) {
    const std::string config = sway.runtime_dir() + "/" + name + ".json";
    std::ofstream(config) << R"({"layer": "top", "position": "top", "height": 30,)"
                          << R"("modules-left": ["custom/hourloom"], "custom/hourloom": {)"
                          << module << "}}\n";
    auto bar = sway.start_client(
        {"waybar", "-l", "debug", "-c", config, "-s", sway.runtime_dir() + "/style.css"},
        {{"XDG_CONFIG_HOME", config_home.string()}});
    while (auto line = bar->read_line(20s)) {
      log += *line + "\n";
      if (line->find("Bar configured") != std::string::npos) return bar;
    }
    ADD_FAILURE() << "Waybar did not configure its bar:\n" << log;
    return bar;
  }

  // A screenshot once the module has drawn its text (the bar holds more than its background).
  fs::path screenshot(const std::string& name) {
    const std::string path = sway.runtime_dir() + "/" + name + ".png";
    for (int attempt = 0; attempt < 100; ++attempt) {
      EXPECT_EQ(sway.start_client({"grim", path})->wait().exit_status, 0);
      Process colours("/usr/bin/convert",
                      {path, "-crop", "800x30+0+0", "+repage", "-format", "%k\\n", "info:"});
      if (std::stoi("0" + output_of(colours)) > 2) return path;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the bar stayed empty";
    return path;
  }

  hl_testsupport::TestServer server{0, {"--hostname", "desk", "--demo-day"}};
  hl_testsupport::HeadlessCompositor sway;
  fs::path config_home;
  std::string log;
};

TEST_F(StatusBar, WaybarDrawsTheDayAndLeavesNoStatusProcess) {
  const std::string command = std::string(HL_NOTIFY_PATH) + " status --testing --json";
  // What the bar must show: the one-shot form, in the same session.
  auto once = sway.start_client({HL_NOTIFY_PATH, "status", "--testing", "--json"},
                                {{"XDG_CONFIG_HOME", config_home.string()}});
  const std::string expected = output_of(*once);
  ASSERT_NE(expected.find("\"text\":\"All "), std::string::npos) << expected;
  std::ofstream(sway.runtime_dir() + "/expected.json") << expected;

  auto bar = start_bar("follow", R"("exec": ")" + command + R"( --follow", "return-type": "json")");
  const fs::path drawn = screenshot("follow");
  // Kept beside the tests for a look.
  fs::copy_file(drawn, fs::path(HL_NOTIFY_PATH).parent_path() / "waybar-status.png",
                fs::copy_options::overwrite_existing);
  ASSERT_FALSE(processes_with(command + " --follow").empty()) << "the module runs";
  const auto ended = bar->stop(SIGTERM);
  while (auto line = bar->read_line(1s)) log += *line + "\n";
  log += ended.stderr_text;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_NE(log.find("for output: HEADLESS-1"), std::string::npos) << log;
  hl_testsupport::eventually([&] { return processes_with(command + " --follow").empty(); }, 5s,
                             100ms);
  EXPECT_EQ(processes_with(command + " --follow"), std::vector<std::string>{})
      << "left behind by the bar";

  // The same bar fed the one-shot's line once draws the very same pixels.
  auto reference = start_bar("reference", R"("exec": "cat )" + sway.runtime_dir() +
                                              R"(/expected.json", "interval": "once", )"
                                              R"("return-type": "json")");
  const fs::path wanted = screenshot("reference");
  Process compare("/usr/bin/compare", {"-metric", "AE", drawn.string(), wanted.string(), "null:"});
  const auto result = compare.wait();
  EXPECT_EQ(result.stderr_text, "0") << "pixels differ between the followed and the expected line";
  reference->stop(SIGTERM);
}

// hl-notify start's icon in Waybar's tray, which is a real StatusNotifierItem host (it owns the
// watcher itself): the bar draws the logo, and "Snooze 1 h" sent as a host sends it snoozes.
TEST_F(StatusBar, WaybarsTrayShowsTheIconAndItsMenuSnoozes) {
  const std::string bus = hl_testsupport::session_bus_for_tests().address();
  const std::string config = sway.runtime_dir() + "/tray.json";
  std::ofstream(config) << R"({"layer": "top", "position": "top", "height": 30,)"
                        << R"("modules-left": ["tray"], "tray": {"icon-size": 24}})"
                        << "\n";
  auto bar = sway.start_client(
      {"waybar", "-l", "debug", "-c", config, "-s", sway.runtime_dir() + "/style.css"},
      {{"XDG_CONFIG_HOME", config_home.string()}, {"DBUS_SESSION_BUS_ADDRESS", bus}});
  while (auto line = bar->read_line(20s)) {
    log += *line + "\n";
    if (line->find("Bar configured") != std::string::npos) break;
  }
  Process service(HL_NOTIFY_PATH, {"--testing", "start"});
  ASSERT_TRUE(service.wait_for_error_text("[INFO ]: Tray icon shown"));

  // The logo's background colour, drawn where the tray is.
  const std::string path = sway.runtime_dir() + "/tray.png";
  std::string colours;
  for (int attempt = 0; attempt < 100; ++attempt) {
    EXPECT_EQ(sway.start_client({"grim", path})->wait().exit_status, 0);
    Process histogram("/usr/bin/convert",
                      {path, "-crop", "200x30+0+0", "+repage", "-format", "%c", "histogram:info:"});
    colours = output_of(histogram);
    if (colours.find("#1C5E6E") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(colours.find("#1C5E6E"), std::string::npos) << colours << log;
  // Kept beside the tests for a look, with the status bar's.
  fs::copy_file(path, fs::path(HL_NOTIFY_PATH).parent_path() / "waybar-tray.png",
                fs::copy_options::overwrite_existing);

  // The host's watcher names the item; the menu's "clicked" event on the entry's id.
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(connection, nullptr) << error->message;
  GVariant* items = g_dbus_connection_call_sync(
      connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  ASSERT_NE(items, nullptr) << error->message;
  GVariant* names = nullptr;
  g_variant_get(items, "(v)", &names);
  ASSERT_GE(g_variant_n_children(names), 1u);
  const gchar* first = nullptr;
  g_variant_get_child(names, 0, "&s", &first);
  // Waybar names an item by its bus name and path.
  std::string item = first;
  item = item.substr(0, item.find('/'));
  g_variant_unref(names);
  g_variant_unref(items);
  g_object_unref(connection);
  hl_testsupport::TrayItemReader reader(bus, item);
  reader.choose("Snooze 1 h");
  std::string snoozed;
  for (int attempt = 0; attempt < 100 && snoozed.rfind("Snoozed until ", 0) != 0; ++attempt) {
    Process snooze(HL_NOTIFY_PATH, {"snooze", "--testing"});
    snoozed = output_of(snooze);
  }
  EXPECT_EQ(snoozed.rfind("Snoozed until ", 0), 0u) << snoozed;
  write_snooze(snooze_file(true), std::nullopt);
  EXPECT_EQ(service.stop(SIGTERM).exit_status, 0);
  bar->stop(SIGTERM);
}

}  // namespace
}  // namespace hl_notify
