#pragma once
// The one seam for time in the long-running programs: every read of the time and every sleep of
// their loops goes through a Clock, so a test can run simulated days in seconds.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

#include "hl_core/stop_flag.hpp"
#include "hl_core/stop_token.hpp"
#include "hl_core/timestamp.hpp"

namespace hl_core {

/// How far the wall clock may drift from the monotonic one between two readings and still count
/// as not set: the two reads apart on a loaded machine, the coarse ticks of a boot clock. Beyond
/// it the wall clock was stepped (or, ahead of the monotonic clock, the machine slept).
inline constexpr Duration kClockStepTolerance = std::chrono::milliseconds(250);

/// Time and sleeping. Sleeps end early, returning false, once stop() was called; the program's
/// loops end then.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The current time, UTC.
  virtual Instant now() = 0;
  /// Sleeps until `deadline`; false when stopped (before or during the sleep).
  virtual bool sleep_until(Instant deadline) = 0;
  /// Sleeps `span`; false when stopped. The real clock measures it on the monotonic clock, so
  /// that a step of the wall clock neither stretches nor cuts it.
  virtual bool sleep_for(Duration span) { return sleep_until(now() + span); }
  /// Time since an arbitrary start that does not count time asleep (suspended), and that a
  /// step of the wall clock does not move.
  virtual Duration monotonic() = 0;
  /// Time since an arbitrary start that counts time asleep too, and that a step of the wall
  /// clock does not move: where it moves past monotonic(), the machine slept; where now()
  /// moves past it or falls behind it, the wall clock was set.
  virtual Duration boot_time() = 0;
  /// Wakes every sleeper; every later sleep returns false at once.
  virtual void stop() = 0;
  virtual bool stopped() = 0;
  /// Requested by stop(): the program's requests take it, so a stop cuts them off too.
  virtual hl_core::StopToken stop_token() = 0;
  /// A request to look again now: ends the sleep in progress early (it returns true), or the
  /// next one at once when none is in progress. For a program with one sleeping thread.
  virtual void wake() = 0;
};

/// The system clock, with sleeps that stop() interrupts at once.
class RealClock final : public Clock {
 public:
  Instant now() override;
  bool sleep_until(Instant deadline) override;
  bool sleep_for(Duration span) override;
  Duration monotonic() override;
  Duration boot_time() override;
  void stop() override;
  bool stopped() override;
  hl_core::StopToken stop_token() override { return stop_.token(); }
  void wake() override;
  /// The flag that stop() requests, for the program's stop requests to set.
  hl_core::StopFlag& stop_flag() { return stop_; }

 private:
  hl_core::StopFlag stop_;
  bool woken_ = false;  // guarded by stop_'s lock
};

/// A clock that only moves when the test moves it. `participants` threads are expected to
/// sleep on it (one for a program whose loops all run on one thread, as hl-notify's and the
/// watchers' do); advance_to() runs them in time order, waking each sleeper at its deadline and
/// waiting until every participant sleeps again before moving on, so that the test changes the
/// world only while the program waits.
class VirtualClock final : public Clock {
 public:
  VirtualClock(Instant start, std::size_t participants);

  Instant now() override;
  /// Ends when now() reaches `deadline`: a step() back holds it, a step() forward ends it.
  bool sleep_until(Instant deadline) override;
  /// Ends when monotonic() has moved `span`, whatever step() does meanwhile.
  bool sleep_for(Duration span) override;
  /// The time moved so far, less the time spent in suspend() and the steps.
  Duration monotonic() override;
  /// The time moved so far, less the steps.
  Duration boot_time() override;
  void stop() override;
  bool stopped() override;
  hl_core::StopToken stop_token() override { return stop_source_.get_token(); }
  void wake() override;

  /// Moves time to `target` through every sleeper's deadline on the way. Throws
  /// std::runtime_error when the participants do not all get back to sleep within
  /// `patience` of real time (a program stuck on something other than the clock).
  void advance_to(Instant target, std::chrono::milliseconds patience = std::chrono::seconds(60));
  void advance(Duration span) { advance_to(now() + span); }
  /// Moves time on by `span` at once, as a machine asleep: the monotonic clock does not move,
  /// and every sleep that ended meanwhile ends at the wake-up.
  void suspend(Duration span);
  /// Sets the wall clock `span` ahead (or back, when negative) at once, as a user or a time
  /// service would: now() moves, monotonic() and boot_time() do not. A sleep until an instant
  /// that is now past ends; a sleep for a span keeps what is left of it.
  void step(Duration span);
  /// Waits until every participant sleeps (the program is started and idle).
  void wait_until_idle(std::chrono::milliseconds patience = std::chrono::seconds(60));
  /// Changes how many sleepers advance_to waits for (a participant thread ended).
  void set_participants(std::size_t participants);

 private:
  struct Sleeper {
    Instant deadline;
    bool span;  // a sleep_for: its deadline moves with a step
  };
  bool sleep(Instant deadline, std::optional<Duration> span);
  std::optional<Instant> first_deadline() const;
  bool all_asleep_past_now() const;

  std::mutex mutex_;
  std::condition_variable changed_;
  Instant now_;
  Instant start_;
  Duration asleep_{0};
  Duration stepped_{0};
  std::size_t participants_;
  std::list<Sleeper> sleepers_;
  bool stopped_ = false;
  bool woken_ = false;
  hl_core::StopSource stop_source_;
};

}  // namespace hl_core
