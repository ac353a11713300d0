#include "hl_notify/dnd.hpp"

namespace hl_notify {

DoNotDisturb::DoNotDisturb(std::vector<std::unique_ptr<DndBackend>> backends,
                           std::shared_ptr<void> keeper)
    : keeper_(std::move(keeper)), backends_(std::move(backends)) {}

DoNotDisturb::~DoNotDisturb() {
  // The loop the backends are told on ends before they go.
  keeper_.reset();
  backends_.clear();
}

std::vector<HoldState> DoNotDisturb::holding() {
  for (const auto& backend : backends_) {
    if (backend->on()) return {HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), backend->text()}};
  }
  return {};
}

bool DoNotDisturb::tells_changes() const {
  for (const auto& backend : backends_) {
    if (!backend->tells_changes()) return false;
  }
  return true;
}

}  // namespace hl_notify
