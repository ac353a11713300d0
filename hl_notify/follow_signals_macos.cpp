// No SIGUSR1 here, no way to watch the output's reader without writing, and no folder watch:
// the line changes at the next minute's look.
#include "hl_notify/follow_signals.hpp"

namespace hl_notify {

struct FollowSignals::State {};

FollowSignals::FollowSignals(std::function<void()>, std::function<void()>,
                             const std::filesystem::path&) {}

FollowSignals::~FollowSignals() = default;

}  // namespace hl_notify
