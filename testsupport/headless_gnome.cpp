#include "testsupport/headless_gnome.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testsupport/wait.hpp"

namespace hl_testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHelperExtension = "hourloom-test-shell@hourloom.invalid";

// A bus that lets everyone in, with no services to start: the Shell's system bus, where it
// looks for login1 and finds nobody.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::string extension_list(std::vector<std::string> enabled) {
  enabled.push_back(kHelperExtension);
  std::string list = "[";
  for (const auto& uuid : enabled) list += (list.size() > 1 ? ", '" : "'") + uuid + "'";
  return list + "]";
}

}  // namespace

HeadlessGnome::HeadlessGnome(const std::string& bus_address,
                             const std::vector<std::string>& enabled)
    : bus_address_(bus_address) {
  char dir[] = "/tmp/hl-gnome.XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("cannot make the Shell's directory");
  dir_ = dir;
  runtime_dir_ = dir_ + "/run";
  fs::create_directories(runtime_dir_);
  fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir_ + "/home");
  // A system data folder, as a package installs extensions: one in the user's folder would
  // have the Shell look for its updates on the network.
  const fs::path extensions = fs::path(dir_) / "share/gnome-shell/extensions";
  fs::create_directories(extensions);
  fs::copy(HL_GNOME_WINDOW_EXTENSION_DIR, extensions / kWindowExtension,
           fs::copy_options::recursive);
  fs::copy(HL_GNOME_TEST_EXTENSION_DIR, extensions / kHelperExtension, fs::copy_options::recursive);
  std::ofstream(dir_ + "/bus.conf") << kBusConfig;

  system_bus_ = std::make_unique<Process>(
      "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + dir_ + "/bus.conf",
                                                       "--nofork", "--print-address=1"});
  const auto line = system_bus_->read_line(10s);
  if (!line || line->empty()) throw std::runtime_error("the Shell's system bus did not start");
  system_bus_address_ = *line;

  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the Shell's bus: " + message);
  }

  // Settings through dconf, as in a session: the Shell follows their changes.
  std::vector<std::string> dconf = session_command();
  dconf.push_back("/usr/libexec/dconf-service");
  dconf_ =
      std::make_unique<Process>(dconf[0], std::vector<std::string>(dconf.begin() + 1, dconf.end()));
  // A setting written before the service is on the bus would be lost.
  const bool dconf_ready = eventually(
      [&] {
        GVariant* owned =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", "ca.desrt.dconf"), "(b)");
        gboolean has = FALSE;
        if (owned != nullptr) {
          g_variant_get(owned, "(b)", &has);
          g_variant_unref(owned);
        }
        return has != FALSE;
      },
      10s, 10ms);
  if (!dconf_ready) throw std::runtime_error("dconf did not start");
  set_enabled_extensions(enabled);

  std::vector<std::string> shell = session_command();
  for (const std::string& word :
       {std::string("/bin/sh"), std::string("-c"),
        std::string("exec gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 "
                    ">\"$0\" 2>&1"),
        dir_ + "/shell.log"}) {
    shell.push_back(word);
  }
  shell_ =
      std::make_unique<Process>(shell[0], std::vector<std::string>(shell.begin() + 1, shell.end()));
  const bool ready = eventually(
      [&] {
        if (shell_->wait_for(0ms).has_value()) return true;  // it ended: no use waiting
        GVariant* answer = call("org.hourloom.TestShell", "/org/hourloom/TestShell",
                                "org.hourloom.TestShell", "Ready", nullptr, "(b)");
        if (answer == nullptr) return false;
        gboolean done = FALSE;
        g_variant_get(answer, "(b)", &done);
        g_variant_unref(answer);
        return done != FALSE;
      },
      30s, 50ms);
  if (ready && shell_->running()) return;
  const std::string output = log();
  shell_.reset();
  dconf_.reset();
  g_object_unref(connection_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
  throw std::runtime_error("GNOME Shell did not start:\n" + output);
}

HeadlessGnome::~HeadlessGnome() {
  shell_->stop(SIGTERM);
  dconf_->stop(SIGTERM);
  system_bus_->stop(SIGTERM);
  g_object_unref(connection_);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// `env -i` with the session's environment: its own home, runtime and data folders.
std::vector<std::string> HeadlessGnome::session_command(
    const std::vector<std::string>& extra) const {
  std::vector<std::string> command = {
      "/usr/bin/env",
      "-i",
      "PATH=/usr/bin:/bin",
      "HOME=" + dir_ + "/home",
      "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
      "XDG_CACHE_HOME=" + dir_ + "/home/.cache",
      "XDG_DATA_HOME=" + dir_ + "/home/.local/share",
      "XDG_DATA_DIRS=" + dir_ + "/share:/usr/local/share:/usr/share",
      "XDG_RUNTIME_DIR=" + runtime_dir_,
      "XDG_SESSION_TYPE=wayland",
      "XDG_CURRENT_DESKTOP=GNOME",
      "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
      "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus_address_,
      "GTK_A11Y=none",
      "NO_AT_BRIDGE=1"};
  command.insert(command.end(), extra.begin(), extra.end());
  return command;
}

void HeadlessGnome::run(const std::vector<std::string>& command) {
  std::vector<std::string> full = session_command();
  full.insert(full.end(), command.begin(), command.end());
  Process process(full[0], std::vector<std::string>(full.begin() + 1, full.end()));
  const auto result = process.wait();
  if (result.exit_status != 0) {
    throw std::runtime_error(command[0] + " failed: " + result.stderr_text);
  }
}

void HeadlessGnome::set_enabled_extensions(const std::vector<std::string>& enabled) {
  run({"gsettings", "set", "org.gnome.shell", "enabled-extensions", extension_list(enabled)});
}

GVariant* HeadlessGnome::call(const std::string& name, const std::string& path,
                              const std::string& interface, const std::string& method,
                              GVariant* parameters, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
      reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      10000, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return reply;
}

std::unique_ptr<Process> HeadlessGnome::open_window(const std::string& app_id,
                                                    const std::string& title) {
  std::vector<std::string> command =
      session_command({"WAYLAND_DISPLAY=" + wayland_display(), "GDK_BACKEND=wayland"});
  for (const std::string& word :
       {std::string("gjs"), std::string(HL_GNOME_TEST_WINDOW_SCRIPT), app_id, title}) {
    command.push_back(word);
  }
  auto window = std::make_unique<Process>(
      command[0], std::vector<std::string>(command.begin() + 1, command.end()));
  while (auto line = window->read_line(30s)) {
    if (*line == "shown") return window;
  }
  throw std::runtime_error("the window " + title +
                           " was not shown: " + window->stop(SIGTERM).stderr_text);
}

void HeadlessGnome::set_title(const std::string& app_id, const std::string& title) {
  std::string path = "/" + app_id;
  for (char& c : path) c = c == '.' ? '/' : c;
  GVariant* reply =
      call(app_id, path, "org.gtk.Actions", "Activate",
           g_variant_new_parsed("('set-title', [<%s>], @a{sv} {})", title.c_str()), nullptr);
  if (reply == nullptr) throw std::runtime_error("cannot retitle the window of " + app_id);
  g_variant_unref(reply);
}

void HeadlessGnome::set_fullscreen(const std::string& app_id, bool fullscreen) {
  std::string path = "/" + app_id;
  for (char& c : path) c = c == '.' ? '/' : c;
  GVariant* reply = call(
      app_id, path, "org.gtk.Actions", "Activate",
      g_variant_new_parsed("('fullscreen', [<%b>], @a{sv} {})", static_cast<gboolean>(fullscreen)),
      nullptr);
  if (reply == nullptr)
    throw std::runtime_error("cannot make the window of " + app_id + " fullscreen");
  g_variant_unref(reply);
}

bool HeadlessGnome::activate(const std::string& title) {
  GVariant* reply =
      call("org.hourloom.TestShell", "/org/hourloom/TestShell", "org.hourloom.TestShell",
           "Activate", g_variant_new("(s)", title.c_str()), "(b)");
  if (reply == nullptr) return false;
  gboolean found = FALSE;
  g_variant_get(reply, "(b)", &found);
  g_variant_unref(reply);
  return found;
}

void HeadlessGnome::move_pointer() {
  GVariant* reply = call("org.hourloom.TestShell", "/org/hourloom/TestShell",
                         "org.hourloom.TestShell", "MovePointer", nullptr, nullptr);
  if (reply == nullptr) throw std::runtime_error("cannot move the Shell's pointer");
  g_variant_unref(reply);
}

std::vector<std::string> HeadlessGnome::top_bar_items() {
  GVariant* reply = call("org.hourloom.TestShell", "/org/hourloom/TestShell",
                         "org.hourloom.TestShell", "TopBarItems", nullptr, "(as)");
  std::vector<std::string> names;
  if (reply == nullptr) return names;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* name = nullptr;
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

void HeadlessGnome::stop_shell() { shell_->stop(SIGTERM); }

std::string HeadlessGnome::log() const {
  std::ifstream file(dir_ + "/shell.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace hl_testsupport
