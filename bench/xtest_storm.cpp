// Injects input through XTest: `xtest_storm motions N` moves the pointer between (100,100) and
// (103,104) N times (after putting it on (103,104)); `xtest_storm mixed SECONDS` types, clicks,
// scrolls and moves a little every 100 ms for that long.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const long n = std::atol(argv[2]);
  if (std::strcmp(argv[1], "motions") == 0) {
    XTestFakeMotionEvent(display, -1, 103, 104, 0);
    for (long k = 0; k < n; ++k) {
      XTestFakeMotionEvent(display, -1, k % 2 ? 103 : 100, k % 2 ? 104 : 100, 0);
      if (k % 1000 == 999) XSync(display, False);
    }
  } else {
    const KeyCode key = XKeysymToKeycode(display, XK_a);
    const time_t end = std::time(nullptr) + n;
    for (long k = 0; std::time(nullptr) < end; ++k) {
      XTestFakeKeyEvent(display, key, True, 0);
      XTestFakeKeyEvent(display, key, False, 0);
      if (k % 10 == 0) {
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XTestFakeButtonEvent(display, 5, True, 0);
        XTestFakeButtonEvent(display, 5, False, 0);
      }
      XTestFakeMotionEvent(display, -1, 200 + static_cast<int>(k % 50), 300, 0);
      XSync(display, False);
      usleep(100000);
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
