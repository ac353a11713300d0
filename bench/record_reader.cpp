// The baseline of the input watcher's cost: a bare RECORD reader that only counts the pointer
// motions, key presses and button presses it sees, and the pointer's travel as the watcher
// measures it. Prints the counts when it gets SIGTERM.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
long motions = 0, keys = 0, buttons = 0;
long delta_x = 0, delta_y = 0, last_x = -1, last_y = -1;

void intercept(XPointer, XRecordInterceptData* data) {
  if (data->category == XRecordFromServer) {
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    switch (event->u.u.type & 0x7f) {
      case MotionNotify: {
        ++motions;
        const long x = event->u.keyButtonPointer.rootX;
        const long y = event->u.keyButtonPointer.rootY;
        if (last_x >= 0) {
          delta_x += std::labs(x - last_x);
          delta_y += std::labs(y - last_y);
        }
        last_x = x;
        last_y = y;
        break;
      }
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
  std::printf("motions %ld keys %ld buttons %ld deltaX %ld deltaY %ld\n", motions, keys, buttons,
              delta_x, delta_y);
  return 0;
}
