#include "hl_core/clock.hpp"

#include <stdexcept>
#include <utility>

#include "hl_core/platform.hpp"

namespace hl_core {

Instant RealClock::now() { return hl_core::now(); }

bool RealClock::sleep_until(Instant deadline) {
  // The wall clock, not a steady one: hl-notify sleeps until whole hours and 04:00 UTC.
  stop_.wait_until(std::chrono::time_point_cast<std::chrono::system_clock::duration>(deadline),
                   [this] { return std::exchange(woken_, false); });
  return !stop_.requested();
}

bool RealClock::sleep_for(Duration span) {
  stop_.wait_until(std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(span),
                   [this] { return std::exchange(woken_, false); });
  return !stop_.requested();
}

Duration RealClock::monotonic() { return hl_core::platform::monotonic_time(); }

Duration RealClock::boot_time() { return hl_core::platform::boot_time(); }

void RealClock::stop() { stop_.request(); }

void RealClock::wake() {
  stop_.wake([this] { woken_ = true; });
}

bool RealClock::stopped() { return stop_.requested(); }

VirtualClock::VirtualClock(Instant start, std::size_t participants)
    : now_(start), start_(start), participants_(participants) {}

Instant VirtualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

Duration VirtualClock::monotonic() {
  std::lock_guard lock(mutex_);
  return now_ - start_ - asleep_ - stepped_;
}

Duration VirtualClock::boot_time() {
  std::lock_guard lock(mutex_);
  return now_ - start_ - stepped_;
}

void VirtualClock::suspend(Duration span) {
  wait_until_idle();
  std::lock_guard lock(mutex_);
  // As after a real suspend, every sleep that ended meanwhile ends at the wake-up, at once.
  asleep_ += span;
  now_ += span;
  changed_.notify_all();
}

void VirtualClock::step(Duration span) {
  wait_until_idle();
  std::lock_guard lock(mutex_);
  stepped_ += span;
  now_ += span;
  // A span is measured on the monotonic clock, which the step does not move.
  for (auto& sleeper : sleepers_) {
    if (sleeper.span) sleeper.deadline += span;
  }
  changed_.notify_all();
}

bool VirtualClock::sleep_until(Instant deadline) { return sleep(deadline, std::nullopt); }

bool VirtualClock::sleep_for(Duration span) { return sleep(Instant{}, span); }

bool VirtualClock::sleep(Instant deadline, std::optional<Duration> span) {
  std::unique_lock lock(mutex_);
  if (span) deadline = now_ + *span;
  if (stopped_) return false;
  if (deadline <= now_) return true;
  if (std::exchange(woken_, false)) return true;
  const auto entry = sleepers_.insert(sleepers_.end(), Sleeper{deadline, span.has_value()});
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopped_ || now_ >= entry->deadline || woken_; });
  woken_ = false;
  sleepers_.erase(entry);
  changed_.notify_all();
  return !stopped_;
}

void VirtualClock::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  stop_source_.request_stop();
}

void VirtualClock::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  changed_.notify_all();
}

bool VirtualClock::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::optional<Instant> VirtualClock::first_deadline() const {
  std::optional<Instant> first;
  for (const auto& sleeper : sleepers_) {
    if (!first || sleeper.deadline < *first) first = sleeper.deadline;
  }
  return first;
}

bool VirtualClock::all_asleep_past_now() const {
  const auto first = first_deadline();
  return sleepers_.size() >= participants_ && (!first || *first > now_);
}

void VirtualClock::wait_until_idle(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, patience, [&] { return stopped_ || all_asleep_past_now(); })) {
    throw std::runtime_error("the program did not go back to sleep on the virtual clock");
  }
}

void VirtualClock::advance_to(Instant target, std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!changed_.wait_for(lock, patience, [&] { return stopped_ || all_asleep_past_now(); })) {
      throw std::runtime_error("the program did not go back to sleep on the virtual clock");
    }
    if (stopped_) return;
    const auto first = first_deadline();
    if (!first || *first > target) {
      if (target > now_) now_ = target;
      return;
    }
    now_ = *first;
    changed_.notify_all();
  }
}

void VirtualClock::set_participants(std::size_t participants) {
  std::lock_guard lock(mutex_);
  participants_ = participants;
  changed_.notify_all();
}

}  // namespace hl_core
