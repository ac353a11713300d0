#pragma once
// Real services of a desktop for tests, on the current session bus (a private one): dunst with
// its pause, dconf's writer behind GSettings, and a record of the Notify calls on the bus.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process.hpp"

namespace hl_testsupport {

/// Runs `program` with `args` and returns its standard output's first line (empty for none);
/// a status other than 0 is a test failure.
std::string run_command(const std::string& program, const std::vector<std::string>& args);

/// Whether `name` has an owner on the current session bus.
bool bus_name_owned(const std::string& name);

/// dunst on the current session bus and display (DISPLAY must name one), ready once it owns the
/// notification service's name (a test failure if it does not within 20 s).
class Dunst {
 public:
  Dunst();
  ~Dunst();
  Dunst(const Dunst&) = delete;
  Dunst& operator=(const Dunst&) = delete;

  /// `dunstctl set-paused`: paused, dunst keeps what it is sent until the pause ends.
  void set_paused(bool paused);
  /// What it keeps back meanwhile (`dunstctl count waiting`).
  int waiting();

 private:
  std::unique_ptr<Process> daemon_;
};

/// dconf's writer on the current session bus, so that GSettings with GSETTINGS_BACKEND=dconf
/// writes and tells the changes there, in the test's home; ready once it owns its name.
class DconfWriter {
 public:
  DconfWriter();
  ~DconfWriter();
  DconfWriter(const DconfWriter&) = delete;
  DconfWriter& operator=(const DconfWriter&) = delete;

 private:
  std::unique_ptr<Process> service_;
};

/// The summaries of the Notify calls on the current session bus from construction on, as
/// dbus-monitor sees them (so beside any notification service).
class NotifyCalls {
 public:
  NotifyCalls();
  ~NotifyCalls();
  NotifyCalls(const NotifyCalls&) = delete;
  NotifyCalls& operator=(const NotifyCalls&) = delete;

  std::vector<std::string> summaries();
  /// How many of them are `summary`.
  std::size_t count(const std::string& summary);

 private:
  std::unique_ptr<Process> monitor_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> summaries_;  // guarded by mutex_
};

}  // namespace hl_testsupport
