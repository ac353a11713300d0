#pragma once
// A virtual X display (Xvfb) and XTest input injected into it, for the watchers' tests.

#include <memory>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

struct _XDisplay;

namespace hl_testsupport {

/// An Xvfb server on a free display number; DISPLAY names it while it lives (and is restored
/// after). `extra_args` go to Xvfb (for example {"-extension", "RECORD"} to leave one out).
class VirtualDisplay {
 public:
  explicit VirtualDisplay(std::vector<std::string> extra_args = {});
  ~VirtualDisplay();
  const std::string& name() const { return name_; }
  /// Ends the X server at once (SIGKILL), as at the end of a session.
  void kill();

 private:
  std::unique_ptr<Process> server_;
  std::string name_;
  std::string previous_;
  bool had_previous_ = false;
};

/// The virtual display of this test process, started at the first call and kept until the
/// process ends.
VirtualDisplay& display_for_tests();

/// Ends `session` as a logout does (the X server killed, no signal to anyone) and checks that
/// `watcher` then ends by itself within 10 s, with status 0, saying that the display is gone
/// and without Xlib's own complaint.
void expect_ends_with_the_session(VirtualDisplay& session, Process& watcher);

/// Checks that `program --testing` starts and runs on a new display (the next session), as
/// nothing of an ended one may keep it out, and that SIGTERM then ends it with status 0.
void expect_next_session_starts(const std::string& program);

/// Injects input through XTest on a connection of its own to DISPLAY. Not thread-safe: one
/// injecting thread per object.
class XTestInput {
 public:
  XTestInput();
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  /// Each call returns once the server has processed the input, unless `wait` is false (for
  /// storms of input; sync() then waits for all of it).
  void key_presses(int count, bool wait = true);
  /// Presses and releases `button` `count` times (1-3 click, 4-7 scroll).
  void button_presses(int button, int count, bool wait = true);
  void move_to(int x, int y, bool wait = true);
  /// Waits until the X server has processed everything sent.
  void sync();

 private:
  void send(bool wait);

  _XDisplay* display_ = nullptr;
  unsigned keycode_ = 0;
};

}  // namespace hl_testsupport
