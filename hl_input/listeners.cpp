#include "hl_input/listeners.hpp"

#include <cstdlib>

#include "hl_input/input_hook.hpp"

namespace hl_input {
namespace {

enum Mouse { kClicks, kDeltaX, kDeltaY, kScrollX, kScrollY };

}  // namespace

EventFactory::EventFactory(std::vector<std::string> keys)
    : event_data(keys.size(), 0), keys_(std::move(keys)) {}

EventFactory::~EventFactory() = default;

void EventFactory::start() {
  if (hook_) return;
  auto hook = make_hook();
  hook->start();
  hook_ = std::move(hook);
}

hl_core::Json EventFactory::next_event() {
  // After input, and once more after that, the system is asked for what it holds back: it
  // comes in the next window rather than at the next activity, which may be hours away. At
  // rest it costs nothing.
  const bool input = new_event_.load();
  if (hook_ && (input || input_before_)) hook_->release_held();
  input_before_ = input;
  hl_core::Json taken = hl_core::Json::object();
  std::lock_guard lock(mutex_);
  new_event_ = false;
  for (std::size_t k = 0; k < keys_.size(); ++k) taken[keys_[k]] = event_data[k];
  _reset_data();
  return taken;
}

hl_core::Json EventFactory::counts() {
  hl_core::Json counted = hl_core::Json::object();
  std::lock_guard lock(mutex_);
  for (std::size_t k = 0; k < keys_.size(); ++k) counted[keys_[k]] = event_data[k];
  return counted;
}

void EventFactory::stop_hook() { hook_.reset(); }

void EventFactory::mark_source_gone() {
  if (gone_.exchange(true)) return;
  if (on_gone_) on_gone_();
}

void EventFactory::_reset_data() { event_data.assign(keys_.size(), 0); }

KeyboardListener::KeyboardListener() : EventFactory({"presses"}) {}

KeyboardListener::~KeyboardListener() { stop_hook(); }

void KeyboardListener::on_press(std::uint32_t) {
  std::lock_guard lock(mutex_);
  ++event_data[0];
  new_event_ = true;
}

void KeyboardListener::on_release(std::uint32_t) {}

std::unique_ptr<InputHook> KeyboardListener::make_hook() { return make_keyboard_hook(*this); }

MouseListener::MouseListener() : EventFactory({"clicks", "deltaX", "deltaY", "scrollX", "scrollY"}) {}

MouseListener::~MouseListener() { stop_hook(); }

void MouseListener::on_move(std::int64_t x, std::int64_t y) {
  std::lock_guard lock(mutex_);
  // The first move seen only gives the position to measure from.
  if (!pos_) pos_.emplace(x, y);
  event_data[kDeltaX] += std::llabs(pos_->first - x);
  event_data[kDeltaY] += std::llabs(pos_->second - y);
  pos_.emplace(x, y);
  new_event_ = true;
}

void MouseListener::on_click(std::int64_t, std::int64_t, int, bool down) {
  if (!down) return;
  std::lock_guard lock(mutex_);
  ++event_data[kClicks];
  new_event_ = true;
}

void MouseListener::on_scroll(std::int64_t, std::int64_t, std::int64_t scrollx,
                              std::int64_t scrolly) {
  std::lock_guard lock(mutex_);
  event_data[kScrollX] += std::llabs(scrollx);
  event_data[kScrollY] += std::llabs(scrolly);
  new_event_ = true;
}

std::optional<std::pair<std::int64_t, std::int64_t>> MouseListener::pos() {
  std::lock_guard lock(mutex_);
  return pos_;
}

std::unique_ptr<InputHook> MouseListener::make_hook() { return make_mouse_hook(*this); }

int whole_wheel_notches(int& carried, int delta) {
  constexpr int kNotch = 120;  // WHEEL_DELTA
  if ((carried > 0 && delta < 0) || (carried < 0 && delta > 0)) carried = 0;
  carried += delta;
  const int notches = carried / kNotch;
  carried -= notches * kNotch;
  return notches;
}

}  // namespace hl_input
