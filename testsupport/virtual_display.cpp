/*
 * Starts an X server for tests, names it in DISPLAY and injects input into it through XTest. The
 * order matters: a `VirtualDisplay` must exist before the programs that inherit DISPLAY and before
 * an `XTestInput`, which connects to whatever DISPLAY names at that moment. The checks on watchers
 * build on this by killing one server and starting another.
 */
#include "testsupport/virtual_display.hpp"

// Before Xlib, whose macros (None, Bool, ...) would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>

#include <cstdlib>
#include <stdexcept>

namespace hl_testsupport {

VirtualDisplay::VirtualDisplay(std::vector<std::string> extra_args) {
  if (const char* previous = std::getenv("DISPLAY")) {
    // Copied at once, as the setenv below may invalidate the pointer. The flag tells an unset
    // variable from an empty one.
    previous_ = previous;
    had_previous_ = true;
  }
  // Xvfb picks a free display number itself and writes it to the descriptor given.
  std::vector<std::string> args = {"-displayfd", "1",       "-screen", "0", "1280x1024x24",
                                   "-noreset",   "-nolisten", "tcp"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  server_ = std::make_unique<Process>("/usr/bin/Xvfb", args);
  const auto number = server_->read_line(std::chrono::seconds(20));
  // DISPLAY is still untouched here, which matters because the destructor does not run after a
  // throw.
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  // The line holds the bare number: "99" becomes ":99".
  name_ = ":" + *number;
  setenv("DISPLAY", name_.c_str(), 1);
}

void VirtualDisplay::kill() { server_->stop(SIGKILL); }

VirtualDisplay::~VirtualDisplay() {
  // False after `kill`, so the server is not stopped twice; DISPLAY is restored either way.
  if (server_->running()) server_->stop(SIGTERM);
  if (had_previous_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

void expect_ends_with_the_session(VirtualDisplay& session, Process& watcher) {
  session.kill();
  const auto result = watcher.wait_for(std::chrono::seconds(10));
  // Returns from this function on failure, so the empty result is not dereferenced below.
  ASSERT_TRUE(result.has_value()) << "still running after its display went";
  EXPECT_EQ(result->exit_status, 0) << result->stderr_text;
  EXPECT_NE(result->stderr_text.find("[INFO ]: The X display is gone (the session ended); stopping"),
            std::string::npos)
      << result->stderr_text;
  EXPECT_EQ(result->stderr_text.find("X connection"), std::string::npos) << result->stderr_text;
}

void expect_next_session_starts(const std::string& program) {
  VirtualDisplay next_session;
  // Declared after the display, so it inherits the new DISPLAY and is destroyed before the server
  // goes.
  Process next(program, {"--testing"});
  // Running out of time is the success here: no result after 1.5 s means the program is still up.
  EXPECT_FALSE(next.wait_for(std::chrono::milliseconds(1500)).has_value())
      << "the next session's watcher ended";
  EXPECT_EQ(next.stop(SIGTERM).exit_status, 0);
}

VirtualDisplay& display_for_tests() {
  static VirtualDisplay display;
  return display;
}

XTestInput::XTestInput() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("XTestInput: cannot open the display");
  // XTest takes keycodes, which depend on the server's keyboard map, so the one for "a" is looked
  // up.
  keycode_ = XKeysymToKeycode(display_, XK_a);
}

XTestInput::~XTestInput() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// A flush alone was seen to leave fake input unprocessed until the next request; waiting
// for the server's answer makes the input happen now.
void XTestInput::send(bool wait) {
  if (wait) {
    // False keeps events already queued on this connection instead of discarding them.
    XSync(display_, False);
  } else {
    XFlush(display_);
  }
}

void XTestInput::key_presses(int count, bool wait) {
  for (int k = 0; k < count; ++k) {
    XTestFakeKeyEvent(display_, keycode_, True, 0);
    XTestFakeKeyEvent(display_, keycode_, False, 0);
  }
  // One wait covers the whole batch rather than a round trip per key.
  send(wait);
}

void XTestInput::button_presses(int button, int count, bool wait) {
  for (int k = 0; k < count; ++k) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, 0);
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, 0);
  }
  send(wait);
}

void XTestInput::move_to(int x, int y, bool wait) {
  // Screen -1 is the one the pointer is on; the position is absolute and the delay 0.
  XTestFakeMotionEvent(display_, -1, x, y, 0);
  send(wait);
}

void XTestInput::sync() { XSync(display_, False); }

}  // namespace hl_testsupport
