// The baseline of the input watcher's cost: a bare RECORD reader that only counts the pointer
// motions, key presses and button presses it sees. Prints the counts when it gets SIGTERM.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>

namespace {
long motions = 0, keys = 0, buttons = 0;

void intercept(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordFromServer) {
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    switch (event->u.u.type & 0x7f) {
      case MotionNotify: ++motions; break;
      case KeyPress: ++keys; break;
      case ButtonPress: ++buttons; break;
      default: break;
    }
  }
  XRecordFreeData(data);
}
}  // namespace

int main() {
  Display* control = XOpenDisplay(nullptr);
  Display* data = XOpenDisplay(nullptr);
  if (control == nullptr || data == nullptr) return 1;
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = MotionNotify;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XSync(control, False);
  XRecordEnableContextAsync(data, context, intercept, nullptr);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int stop = signalfd(-1, &signals, 0);
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd fds[2] = {{ConnectionNumber(data), POLLIN, 0}, {stop, POLLIN, 0}};
  while (true) {
    XRecordProcessReplies(data);
    poll(fds, 2, -1);
    if (fds[1].revents != 0) break;
  }
  std::printf("motions %ld keys %ld buttons %ld\n", motions, keys, buttons);
  return 0;
}
