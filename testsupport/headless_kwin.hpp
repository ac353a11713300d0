#pragma once
// KDE Plasma's compositor without a screen (kwin_wayland with its virtual backend) on a test
// bus, with GTK windows in it that tests rename, make fullscreen and activate.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace hl_testsupport {

class HeadlessKwin {
 public:
  /// A window of a GTK program in KWin's session, driven through a pipe of its own.
  class Window {
   public:
    Window(std::unique_ptr<Process> program, int commands);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void set_title(const std::string& title);
    void set_fullscreen(bool fullscreen);

   private:
    void send(const std::string& line);
    std::unique_ptr<Process> program_;
    int commands_;
  };

  /// Starts KWin in a runtime directory of its own on the session bus at `bus_address` and
  /// waits until it serves its scripts and its socket. The packaged program carries a file
  /// capability that these machines refuse, so a copy of it runs; unlike sway it runs as root,
  /// so it and its clients run as this process's user.
  explicit HeadlessKwin(const std::string& bus_address);
  ~HeadlessKwin();
  HeadlessKwin(const HeadlessKwin&) = delete;
  HeadlessKwin& operator=(const HeadlessKwin&) = delete;

  /// The absolute path of its socket, which WAYLAND_DISPLAY may name.
  const std::string& socket() const { return socket_; }
  /// Its runtime directory: files for it and its clients go here.
  const std::string& runtime_dir() const { return runtime_dir_; }

  /// Starts `command` as a client in its session, with nothing of this process's environment
  /// but PATH, HOME, XDG_RUNTIME_DIR, WAYLAND_DISPLAY, the bus, and `environment`.
  std::unique_ptr<Process> start_client(const std::vector<std::string>& command,
                                        const std::map<std::string, std::string>& environment = {});
  /// Opens a GTK 4 window with the Wayland app id `app_id` and the title `title`; it gets the
  /// focus as it appears.
  std::unique_ptr<Window> open_window(const std::string& app_id, const std::string& title);
  /// Makes the window whose app id is `app_id` the active one, through a script of KWin's own.
  void activate(const std::string& app_id);
  /// Moves the pointer a little, as a user's mouse would: through KWin's fake-input protocol,
  /// which it offers any client here.
  void move_pointer();
  /// Whether KWin has a script of the name `name` loaded.
  bool script_loaded(const std::string& name);
  /// Ends KWin (SIGTERM) and waits for it.
  void stop();

 private:
  void run_script(const std::string& text);

  std::string runtime_dir_;
  std::string socket_;
  std::string bus_address_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<Process> kwin_;
  int scripts_run_ = 0;
};

}  // namespace hl_testsupport
