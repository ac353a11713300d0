#include "testsupport/headless_kwin.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fake-input-client-protocol.h"
#include "testsupport/wait.hpp"

namespace hl_testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A GTK window that takes its orders, one a line, from a pipe: "title TEXT", "fullscreen",
// "unfullscreen".
const char* const kWindowProgram = R"js(
imports.gi.versions.Gtk = '4.0';
const {Gtk, Gio, GLib} = imports.gi;
const [appId, title, commands] = ARGV;
const app = new Gtk.Application({application_id: appId, flags: Gio.ApplicationFlags.NON_UNIQUE});
app.connect('activate', () => {
  const win = new Gtk.ApplicationWindow({application: app, title: title,
                                         default_width: 320, default_height: 200});
  win.present();
  const input = new Gio.DataInputStream({base_stream: Gio.File.new_for_path(commands).read(null)});
  const next = () => input.read_line_async(GLib.PRIORITY_DEFAULT, null, (stream, result) => {
    const [line] = stream.read_line_finish_utf8(result);
    if (line === null) { app.quit(); return; }
    if (line.startsWith('title ')) win.set_title(line.slice(6));
    else if (line === 'fullscreen') win.fullscreen();
    else if (line === 'unfullscreen') win.unfullscreen();
    next();
  });
  next();
});
app.run([]);
)js";

std::string message_of(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

GVariant* call_kwin(GDBusConnection* bus, const char* path, const char* interface,
                    const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.kde.KWin", path, interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  if (reply == nullptr) {
    throw std::runtime_error(std::string("KWin did not answer ") + method + ": " +
                             message_of(error));
  }
  return reply;
}

// KWin takes its name before it serves its scripting object.
bool scripting_ready(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
      g_variant_new("(s)", "none"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

HeadlessKwin::Window::Window(std::unique_ptr<Process> program, int commands)
    : program_(std::move(program)), commands_(commands) {}

HeadlessKwin::Window::~Window() {
  close(commands_);  // the end of its orders ends the program
  if (!program_->wait_for(5s)) program_->stop(SIGKILL);
}

void HeadlessKwin::Window::send(const std::string& line) {
  const std::string text = line + "\n";
  if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot tell the window to " + line);
  }
}

void HeadlessKwin::Window::set_title(const std::string& title) { send("title " + title); }

void HeadlessKwin::Window::set_fullscreen(bool fullscreen) {
  send(fullscreen ? "fullscreen" : "unfullscreen");
}

HeadlessKwin::HeadlessKwin(const std::string& bus_address) : bus_address_(bus_address) {
  char dir[] = "/tmp/hl-kwin.XXXXXX";
  if (mkdtemp(dir) == nullptr) throw std::runtime_error("cannot make KWin's directory");
  runtime_dir_ = dir;
  socket_ = runtime_dir_ + "/wayland-kwin";
  std::ofstream(runtime_dir_ + "/window.js") << kWindowProgram;
  // Without the capability; the libraries and plugins are found by their absolute paths.
  const std::string program = runtime_dir_ + "/kwin_wayland";
  fs::copy_file("/usr/bin/kwin_wayland", program);
  fs::permissions(program, fs::perms::owner_all);

  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus_ == nullptr) throw std::runtime_error("cannot reach the test bus: " + message_of(error));
  if (has_owner(bus_, "org.kde.KWin"))
    throw std::runtime_error("a KWin is on the test bus already");

  // Restricted protocols such as fake input go to any client: the tests' input is one.
  // QPainter compositing: nothing is looked at, and it costs far less than GL in software.
  kwin_ = std::make_unique<Process>(
      "/usr/bin/env",
      std::vector<std::string>{
          "-i", "PATH=/usr/bin:/bin", "HOME=" + runtime_dir_, "XDG_RUNTIME_DIR=" + runtime_dir_,
          "DBUS_SESSION_BUS_ADDRESS=" + bus_address_, "KWIN_COMPOSE=Q",
          "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1", program, "--virtual", "--width", "1280",
          "--height", "800", "--socket", "wayland-kwin", "--no-lockscreen"});
  const bool ready = eventually(
      [&] {
        if (!kwin_->wait_for(0ms).has_value() && has_owner(bus_, "org.kde.KWin") &&
            scripting_ready(bus_) && fs::exists(socket_)) {
          return true;
        }
        return !kwin_->running();
      },
      30s, 50ms);
  if (ready && kwin_->running()) return;
  const std::string output = kwin_->running() ? kwin_->stop(SIGTERM).stderr_text : "";
  g_object_unref(bus_);
  fs::remove_all(runtime_dir_);
  throw std::runtime_error("KWin did not start: " + output);
}

HeadlessKwin::~HeadlessKwin() {
  stop();
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  std::error_code ignored;
  fs::remove_all(runtime_dir_, ignored);
}

void HeadlessKwin::stop() {
  if (kwin_->running()) kwin_->stop(SIGTERM);
}

std::unique_ptr<Process> HeadlessKwin::start_client(
    const std::vector<std::string>& command,
    const std::map<std::string, std::string>& environment) {
  std::vector<std::string> args = {"-i",
                                   "PATH=/usr/bin:/bin",
                                   "HOME=" + runtime_dir_,
                                   "XDG_RUNTIME_DIR=" + runtime_dir_,
                                   "WAYLAND_DISPLAY=" + socket_,
                                   "DBUS_SESSION_BUS_ADDRESS=" + bus_address_};
  for (const auto& [name, value] : environment) args.push_back(name + "=" + value);
  args.insert(args.end(), command.begin(), command.end());
  return std::make_unique<Process>("/usr/bin/env", args);
}

std::unique_ptr<HeadlessKwin::Window> HeadlessKwin::open_window(const std::string& app_id,
                                                                const std::string& title) {
  const std::string pipe = runtime_dir_ + "/" + app_id + ".commands";
  if (mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + pipe);
  // Read and write, so that neither end waits for the other to open.
  const int commands = open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  if (commands < 0) throw std::runtime_error("cannot open " + pipe);
  // Its app id names its window only with the bus, which GTK applications register on; the
  // cairo renderer spares GL in software.
  auto program = start_client({"gjs", runtime_dir_ + "/window.js", app_id, title, pipe},
                              {{"GDK_BACKEND", "wayland"}, {"GSK_RENDERER", "cairo"}});
  return std::make_unique<Window>(std::move(program), commands);
}

void HeadlessKwin::run_script(const std::string& text) {
  const std::string name = "hl-test-" + std::to_string(++scripts_run_);
  const std::string path = runtime_dir_ + "/" + name + ".js";
  std::ofstream(path) << text;
  GVariant* reply = call_kwin(bus_, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                              g_variant_new("(ss)", path.c_str(), name.c_str()));
  gint32 id = -1;
  g_variant_get(reply, "(i)", &id);
  g_variant_unref(reply);
  if (id < 0) throw std::runtime_error("KWin refused the script " + name);
  g_variant_unref(call_kwin(bus_, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr));
}

void HeadlessKwin::activate(const std::string& app_id) {
  run_script(
      "workspace.clientList().forEach(function (client) {\n"
      "  if (client.resourceClass == \"" +
      app_id +
      "\") workspace.activeClient = client;\n"
      "});\n");
}

void HeadlessKwin::move_pointer() {
  wl_display* display = wl_display_connect(socket_.c_str());
  if (display == nullptr) throw std::runtime_error("cannot connect to KWin at " + socket_);
  org_kde_kwin_fake_input* input = nullptr;
  static const wl_registry_listener kRegistry = {
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
         std::uint32_t) {
        if (std::string(interface) == org_kde_kwin_fake_input_interface.name) {
          *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
        }
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &input);
  wl_display_roundtrip(display);
  if (input != nullptr) {
    org_kde_kwin_fake_input_authenticate(input, "hourloom tests", "input as a user's");
    org_kde_kwin_fake_input_pointer_motion(input, wl_fixed_from_int(5), wl_fixed_from_int(3));
    wl_display_roundtrip(display);
    org_kde_kwin_fake_input_destroy(input);
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (input == nullptr) throw std::runtime_error("KWin offers no fake input");
}

bool HeadlessKwin::script_loaded(const std::string& name) {
  GVariant* reply = call_kwin(bus_, "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                              g_variant_new("(s)", name.c_str()));
  gboolean loaded = FALSE;
  g_variant_get(reply, "(b)", &loaded);
  g_variant_unref(reply);
  return loaded != FALSE;
}

}  // namespace hl_testsupport
