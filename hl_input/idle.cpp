#include "hl_input/idle.hpp"

#include <utility>

#include "hl_core/event.hpp"

namespace hl_input {

std::optional<IdleSource::Subscription> IdleSource::on_return(std::function<void()>) {
  return std::nullopt;
}

IdleSource::Subscription IdleSource::subscribe(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  callbacks_.emplace(id, std::move(callback));
  return Subscription(*this, id);
}

void IdleSource::returned() {
  std::lock_guard lock(mutex_);
  for (const auto& [id, callback] : callbacks_) callback();
}

IdleSource::Subscription::Subscription(Subscription&& other) noexcept
    : source_(std::exchange(other.source_, nullptr)), id_(other.id_) {}

IdleSource::Subscription::~Subscription() {
  if (source_ == nullptr) return;
  std::lock_guard lock(source_->mutex_);
  source_->callbacks_.erase(id_);
}

std::optional<hl_core::Duration> FunctionIdleSource::idle() {
  const auto seconds = seconds_();
  if (!seconds) return std::nullopt;
  return hl_core::seconds_to_duration(*seconds);
}

std::optional<double> seconds_since_last_input(IdleSource& source) {
  const auto idle = source.idle();
  if (!idle) return std::nullopt;
  return std::chrono::duration<double>(*idle).count();
}

std::optional<double> seconds_since_last_input() {
  return seconds_since_last_input(IdleSource::of_this_session());
}

double idle_seconds_from_ticks(std::uint32_t now_ticks, std::uint32_t last_input_ticks) {
  // Unsigned subtraction is modulo 2^32, which is right across one wrap-around. A last input
  // read after the current tick would come out as almost 49.7 days: it is a fresh input.
  const std::uint32_t elapsed = now_ticks - last_input_ticks;
  if (elapsed > 0xFFFFFFFFu - 60'000u) return 0.0;
  return elapsed / 1000.0;
}

}  // namespace hl_input
