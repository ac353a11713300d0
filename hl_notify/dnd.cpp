#include "hl_notify/dnd.hpp"

namespace hl_notify {

DoNotDisturb::DoNotDisturb(std::vector<std::unique_ptr<DndBackend>> backends,
                           std::shared_ptr<void> keeper)
    : keeper_(std::move(keeper)), backends_(std::move(backends)) {}

DoNotDisturb::~DoNotDisturb() {
  keeper_.reset();  // no change is told to a backend that goes
  backends_.clear();
}

std::vector<HoldState> DoNotDisturb::holding() {
  for (const auto& backend : backends_) {
    if (backend->on()) {
      holder_tells_ = backend->tells_changes();
      return {HoldState{HoldState::Kind::kDoNotDisturb, Instant::max(), backend->text()}};
    }
  }
  holder_tells_ = true;
  return {};
}

}  // namespace hl_notify
