#include "hl_input/idle.hpp"

#include <utility>

#include "hl_core/event.hpp"
#include "hl_input/last_input.hpp"

namespace hl_input {

IdleSource& IdleSource::of_this_session() {
  static IdleSource source;
  return source;
}

IdleSource::IdleSource() {
  seconds_since_last_input();  // chooses the source and starts its hooks
  if (notices_input_only_when_asked()) look_every_ = kPolledLookInterval;
  // The system's source keeps its callback for the rest of the process, as this object lives.
  tells_return_ = call_on_return_from_idle([this] { returned(); });
}

std::optional<hl_core::Duration> IdleSource::idle() {
  const auto seconds = seconds_since_last_input();
  if (!seconds) return std::nullopt;
  return hl_core::seconds_to_duration(*seconds);
}

std::optional<IdleSource::Subscription> IdleSource::on_return(std::function<void()> callback) {
  if (!tells_return_) return std::nullopt;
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

}  // namespace hl_input
