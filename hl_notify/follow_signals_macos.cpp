// No SIGUSR1 here, and no way to watch the output's reader without writing.
#include "hl_notify/follow_signals.hpp"

namespace hl_notify {

struct FollowSignals::State {};

FollowSignals::FollowSignals(std::function<void()>, std::function<void()>) {}

FollowSignals::~FollowSignals() = default;

}  // namespace hl_notify
