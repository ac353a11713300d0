#pragma once
// A real GNOME Shell without a screen (its headless Wayland session, software rendering), with
// our window extension installed as a package installs it, and GTK 4 windows in it.

#include <memory>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace hl_testsupport {

class HeadlessGnome {
 public:
  static constexpr const char* kWindowExtension = "hourloom-window@hourloom.invalid";
  static constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";

  /// Starts the Shell as a session on the bus at `bus_address` (with a bus of its own as the
  /// system bus) and returns once it is ready for windows: its overview hidden, where windows
  /// get no focus. The extensions `enabled` are on from the start; the window extension is
  /// installed in a system data folder whether enabled or not, and a test helper of ours,
  /// always on, hides the overview and lets the test focus windows and move the pointer.
  explicit HeadlessGnome(const std::string& bus_address,
                         const std::vector<std::string>& enabled = {kWindowExtension});
  ~HeadlessGnome();
  HeadlessGnome(const HeadlessGnome&) = delete;
  HeadlessGnome& operator=(const HeadlessGnome&) = delete;

  /// Turns the extensions `enabled` on and every other off, in the running Shell, as
  /// `gnome-extensions enable` does (through the setting the Shell follows).
  void set_enabled_extensions(const std::vector<std::string>& enabled);

  /// Opens a GTK 4 window of the application `app_id` (its app_id on Wayland), titled
  /// `title`, and returns once it is shown; a new window takes the focus.
  std::unique_ptr<Process> open_window(const std::string& app_id, const std::string& title);
  /// The window of `app_id` changes its title or goes fullscreen and back, as the
  /// application does it itself.
  void set_title(const std::string& app_id, const std::string& title);
  void set_fullscreen(const std::string& app_id, bool fullscreen);
  /// Focuses the window titled `title`, as a click on it would; false when there is none.
  bool activate(const std::string& title);
  /// Moves the pointer of a virtual input device: input of the user, for the idle monitor.
  void move_pointer();
  /// The names of the indicators shown in the top bar.
  std::vector<std::string> top_bar_items();
  /// Ends the Shell (SIGTERM), as a session that ends; the rest stays until destruction.
  void stop_shell();
  /// The path of its Wayland socket, which WAYLAND_DISPLAY may name.
  std::string wayland_display() const { return runtime_dir_ + "/wayland-0"; }
  /// What the Shell wrote to its standard output and error so far.
  std::string log() const;

 private:
  std::vector<std::string> session_command(const std::vector<std::string>& extra = {}) const;
  GVariant* call(const std::string& name, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* parameters, const char* reply_type);
  void run(const std::vector<std::string>& command);

  std::string bus_address_;
  std::string dir_;
  std::string runtime_dir_;
  std::unique_ptr<Process> system_bus_;
  std::string system_bus_address_;
  std::unique_ptr<Process> dconf_;
  std::unique_ptr<Process> shell_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace hl_testsupport
