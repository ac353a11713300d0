#pragma once
// The input watcher's work: the counts of both listeners in windows aligned to the clock, sent
// through the client's persistent queue; every read of the time and every sleep on a Clock.

#include <atomic>
#include <string>

#include "hl_client/client.hpp"
#include "hl_core/clock.hpp"
#include "hl_core/json.hpp"
#include "hl_input/listeners.hpp"

namespace hl_watcher_input {

class Sampler {
 public:
  /// Makes the client ("hl-watcher-input", which takes its lock; its requests end at the
  /// clock's stop) and its bucket, and starts both listeners. The end of the X display stops
  /// `clock`.
  Sampler(hl_core::Clock& clock, bool testing);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  /// Sends a window at every multiple of the period until the clock stops, then the window so
  /// far; what the client holds for merging goes to the queue file before it returns.
  void run();
  /// The counts of the window in progress, keyboard's then mouse's, without taking them.
  hl_core::Json pending();

 private:
  hl_core::Clock& clock_;
  hl_client::HourloomClient client_;
  std::string bucket_id_;
  hl_input::KeyboardListener keyboard_;
  hl_input::MouseListener mouse_;
  std::atomic<bool> display_gone_{false};
};

}  // namespace hl_watcher_input
