#include "hl_notify/window_hold.hpp"

#include <algorithm>
#include <cctype>

#include "hl_core/log.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.window_hold");
  return log;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool app_listed(const std::string& app, const std::vector<std::string>& apps) {
  const std::string name = lowered(app);
  std::string stem = name;
  if (stem.size() > 4 && stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return std::any_of(apps.begin(), apps.end(), [&](const std::string& listed) {
    const std::string wanted = lowered(listed);
    return !wanted.empty() && (wanted == name || wanted == stem);
  });
}

WindowHold::WindowHold(WindowHoldSettings settings, std::unique_ptr<hl_window::WindowSource> source)
    : settings_(std::move(settings)), source_(std::move(source)) {}

WindowHold::~WindowHold() {
  if (source_) source_->on_change({});  // nothing is woken by a source that goes
}

std::vector<HoldState> WindowHold::holding() {
  if (source_ == nullptr) return {};
  std::optional<hl_window::ActiveWindow> window;
  try {
    window = source_->active();
  } catch (const std::exception& error) {
    if (!gone_said_.exchange(true)) {
      SPDLOG_LOGGER_DEBUG(logger(), "The active window is no longer known: {}", error.what());
    }
    return {};
  }
  if (!window) return {};
  std::vector<HoldState> holds;
  if (settings_.fullscreen && window->fullscreen) {
    holds.push_back(HoldState{HoldState::Kind::kFullscreen, Instant::max(),
                              "Fullscreen window (" + window->app + ")"});
  }
  if (settings_.presentation && app_listed(window->app, settings_.apps)) {
    holds.push_back(HoldState{HoldState::Kind::kPresentation, Instant::max(),
                              "Presentation (" + window->app + ")"});
  }
  return holds;
}

void WindowHold::follow(std::function<void()> changed) {
  if (source_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    told_ = holding();
  }
  source_->on_change([this, changed = std::move(changed)] {
    std::vector<HoldState> now = holding();
    {
      std::lock_guard lock(mutex_);
      if (now == told_) return;
      told_ = std::move(now);
    }
    changed();
  });
}

std::shared_ptr<WindowHold> window_hold_of_this_session(const WindowHoldSettings& settings,
                                                        std::function<void()> changed) {
  std::unique_ptr<hl_window::WindowSource> source;
  if (settings.any()) {
    try {
      source = hl_window::window_source_of_this_session();
      SPDLOG_LOGGER_DEBUG(logger(), "The active window holds through {}", source->description());
    } catch (const std::exception& error) {
      static std::atomic<bool> said{false};
      if (!said.exchange(true)) {
        SPDLOG_LOGGER_DEBUG(logger(), "No hold of the active window: {}", error.what());
      }
      source.reset();
    }
  }
  auto hold = std::make_shared<WindowHold>(settings, std::move(source));
  hold->follow(std::move(changed));
  return hold;
}

}  // namespace hl_notify
