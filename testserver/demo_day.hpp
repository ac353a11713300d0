#pragma once
// A made-up working day, so that a demo has something to report from its first minute.

#include <string>

#include "hl_core/timestamp.hpp"
#include "testserver/store.hpp"

namespace hl_testserver {

/// Fills the window and AFK buckets of `hostname` ("hl-watcher-window_{hostname}",
/// "hl-watcher-afk_{hostname}") with an invented day: programs and pauses from the start of
/// the current offset day (04:00 UTC) or eight hours before `now`, whichever is later, up to
/// `now`. The titles fall under the default categories. Buckets that exist are left alone.
void seed_demo_day(Store& store, const std::string& hostname, hl_core::Instant now);

}  // namespace hl_testserver
