#pragma once
// The steps of `start`'s work and their one owner, which runs them on one thread.

#include <memory>
#include <vector>

#include "hl_core/clock.hpp"

namespace hl_notify {

using hl_core::Duration;
using hl_core::Instant;

/// One of `start`'s loops, written as a step: it does what is due at `now` and says when it is
/// due again. It owns no thread: Loops runs it.
class Loop {
 public:
  virtual ~Loop() = default;
  /// Does what is due at `now`; returns when to step again (Instant::max() for never).
  virtual Instant step(Instant now) = 0;
  /// Whether a wake of the clock (Clock::wake: the user back from a break) steps this loop.
  virtual bool takes_wakes() const { return false; }
  /// Whether a set of the wall clock steps this loop at once: one whose due times are spans
  /// from its last step (minutes of use), which a step back would stretch by the step. The
  /// others are due at times of the wall clock (whole hours), which a set leaves as they are.
  virtual bool takes_clock_sets() const { return false; }
  /// How much later than due its step may come: it then runs in the round of another loop due
  /// meanwhile, so that it does not wake the thread by itself.
  virtual Duration slack() const { return Duration::zero(); }
};

/// The owner of `start`'s loops: one thread, one error boundary and one stop (the clock's).
/// It steps each loop when due, in the order added, until the clock stops; a step may add
/// loops. A step that fails with an error that passes by itself is stepped again after the
/// shared Backoff (1 s doubling to a minute), with a WARNING; any other error stops the clock,
/// and with it every loop, and passes out of run().
class Loops {
 public:
  explicit Loops(hl_core::Clock& clock);
  ~Loops();
  /// Due at once.
  void add(std::unique_ptr<Loop> loop);
  /// `loop`, added before, is due at once (its content changed). From a step, on the owner's
  /// thread.
  void due_now(const Loop& loop);
  void run();

 private:
  struct Entry;
  void step(Entry& entry, Instant now);

  hl_core::Clock& clock_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace hl_notify
