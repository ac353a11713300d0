// The global input hook on X11: the RECORD extension, which hands a second connection a copy
// of every device event the server processes, from all clients.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "hl_input/input_hook.hpp"
#include "hl_input/listeners.hpp"

namespace hl_input {
namespace {

// Buttons 4 and 5 are one step of vertical scrolling, 6 and 7 of horizontal; the rest click.
void deliver_button(MouseListener& mouse, int button, bool down, std::int64_t x, std::int64_t y) {
  switch (button) {
    case 4: if (down) mouse.on_scroll(x, y, 0, 1); return;
    case 5: if (down) mouse.on_scroll(x, y, 0, -1); return;
    case 6: if (down) mouse.on_scroll(x, y, -1, 0); return;
    case 7: if (down) mouse.on_scroll(x, y, 1, 0); return;
    default: mouse.on_click(x, y, button, down); return;
  }
}

// Once the X server is gone every call on its connections fails; Xlib's default would print a
// line and end the process, before the program could put away what it holds.
int quiet_io_error(Display*) { return 0; }
void keep_running(Display*, void*) {}

class RecordHook final : public InputHook {
 public:
  RecordHook(KeyboardListener* keyboard, MouseListener* mouse)
      : keyboard_(keyboard), mouse_(mouse) {}

  ~RecordHook() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    std::lock_guard lock(control_mutex_);
    // A dead connection is not touched again; the process is about to end anyway.
    if (gone_) control_ = data_ = nullptr;
    if (control_ != nullptr) {
      if (context_ != 0) {
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
      }
      XCloseDisplay(control_);
      control_ = nullptr;
    }
    if (data_ != nullptr) XCloseDisplay(data_);
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  void start() override {
    static std::once_flag threads_once;
    std::call_once(threads_once, [] {
      XInitThreads();
      XSetIOErrorHandler(quiet_io_error);
    });
    const char* name = std::getenv("DISPLAY");
    const std::string display = name != nullptr ? name : "";
    // Two connections: events arrive on the data one, the context is managed on the other.
    control_ = XOpenDisplay(nullptr);
    data_ = control_ != nullptr ? XOpenDisplay(nullptr) : nullptr;
    if (control_ == nullptr || data_ == nullptr) {
      throw HookError("Cannot open the X display '" + display +
                      "': no X server there, or DISPLAY is not set");
    }
    XSetIOErrorExitHandler(control_, keep_running, nullptr);
    XSetIOErrorExitHandler(data_, keep_running, nullptr);
    int major = 0;
    int minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) {
      throw HookError("The X display '" + display + "' has no RECORD extension");
    }
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) throw HookError("Out of memory for the RECORD range");
    if (keyboard_ != nullptr) {
      range->device_events.first = KeyPress;
      range->device_events.last = KeyRelease;
    } else {
      range->device_events.first = ButtonPress;
      range->device_events.last = MotionNotify;
    }
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    if (context_ == 0) throw HookError("Cannot create a RECORD context on '" + display + "'");
    XSync(control_, False);
    if (!XRecordEnableContextAsync(data_, context_, &RecordHook::intercept,
                                   reinterpret_cast<XPointer>(this))) {
      throw HookError("Cannot enable the RECORD context on '" + display + "'");
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) throw HookError("Cannot create the hook's stop signal");
    thread_ = std::thread([this] { run(); });
  }

 private:
  // A round trip on the control connection makes the server flush its output, the RECORD
  // data of the data connection with it.
  void release_held() override {
    std::lock_guard lock(control_mutex_);
    if (control_ != nullptr && !gone_) XSync(control_, False);
  }

  void run() {
    pollfd fds[2] = {{ConnectionNumber(data_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      // Replies already read into Xlib's buffer wait for no poll.
      XRecordProcessReplies(data_);
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      // The X server went away (the session is ending).
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        gone_ = true;
        if (keyboard_ != nullptr) keyboard_->mark_source_gone();
        if (mouse_ != nullptr) mouse_->mark_source_gone();
        return;
      }
    }
  }

  static void intercept(XPointer self, XRecordInterceptData* data) {
    auto* hook = reinterpret_cast<RecordHook*>(self);
    if (data->category == XRecordFromServer && data->data != nullptr) {
      const auto* event = reinterpret_cast<const xEvent*>(data->data);
      const int type = event->u.u.type & 0x7f;
      const std::int64_t x = event->u.keyButtonPointer.rootX;
      const std::int64_t y = event->u.keyButtonPointer.rootY;
      if (hook->keyboard_ != nullptr) {
        if (type == KeyPress) hook->keyboard_->on_press(event->u.u.detail);
        if (type == KeyRelease) hook->keyboard_->on_release(event->u.u.detail);
      } else if (type == MotionNotify) {
        hook->mouse_->on_move(x, y);
      } else if (type == ButtonPress || type == ButtonRelease) {
        deliver_button(*hook->mouse_, event->u.u.detail, type == ButtonPress, x, y);
      }
    }
    XRecordFreeData(data);
  }

  KeyboardListener* keyboard_;
  MouseListener* mouse_;
  std::mutex control_mutex_;  // release_held's round trips against the destructor's use
  Display* control_ = nullptr;
  Display* data_ = nullptr;
  XRecordContext context_ = 0;
  int stop_fd_ = -1;
  std::atomic<bool> gone_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<InputHook> make_keyboard_hook(KeyboardListener& listener) {
  return std::make_unique<RecordHook>(&listener, nullptr);
}

std::unique_ptr<InputHook> make_mouse_hook(MouseListener& listener) {
  return std::make_unique<RecordHook>(nullptr, &listener);
}

}  // namespace hl_input
