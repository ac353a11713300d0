// No way to hear a set of the wall clock without a window or a run loop of our own here: a
// sleep until an instant lasts until the wall clock reaches it.
#include "hl_core/wall_clock_watch.hpp"

namespace hl_core {

struct WallClockWatch::Impl {};

WallClockWatch::WallClockWatch(std::function<void()>) {}

WallClockWatch::~WallClockWatch() = default;

}  // namespace hl_core
