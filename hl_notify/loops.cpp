#include "hl_notify/loops.hpp"

#include <date/date.h>

#include <algorithm>
#include <chrono>

#include "hl_client/retry_policy.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/service.hpp"

namespace hl_notify {
namespace {

// The name its lines have always carried in the service's log.
const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.service");
  return log;
}

}  // namespace

struct Loops::Entry {
  std::unique_ptr<Loop> loop;
  Instant due;
  hl_client::Backoff pauses{std::chrono::seconds(1), std::chrono::seconds(60)};
};

Loops::Loops(hl_core::Clock& clock) : clock_(clock) {}

Loops::~Loops() = default;

void Loops::add(std::unique_ptr<Loop> loop) {
  entries_.push_back(std::make_unique<Entry>(Entry{std::move(loop), Instant::min()}));
}

void Loops::due_now(const Loop& loop) {
  for (const auto& entry : entries_) {
    if (entry->loop.get() == &loop) entry->due = Instant::min();
  }
}

void Loops::run() {
  // Where the wall clock moved more or less than the boot clock between two wakes, it was set.
  Instant last_now = clock_.now();
  Duration last_boot = clock_.boot_time();
  try {
    while (!clock_.stopped()) {
      const Instant now = clock_.now();
      // By index: a step may add loops, which are then due in this round.
      for (std::size_t k = 0; k < entries_.size() && !clock_.stopped(); ++k) {
        if (entries_[k]->due <= now) step(*entries_[k], now);
      }
      // Nothing due: look again in a day. One added but not stepped (a stop came) is due now,
      // not at the clock's beginning. A loop with slack waits for another's round within it.
      const Instant after = clock_.now();
      Instant next = after + date::days(1);
      for (const auto& entry : entries_) {
        const Instant due = std::max(entry->due, after);
        next = std::min(
            next, due < Instant::max() - entry->loop->slack() ? due + entry->loop->slack() : due);
      }
      if (!clock_.sleep_until(next)) return;
      const Instant woke = clock_.now();
      const Duration boot = clock_.boot_time();
      const bool set = std::chrono::abs((woke - last_now) - (boot - last_boot)) >
                       hl_core::kClockStepTolerance;
      last_now = woke;
      last_boot = boot;
      for (const auto& entry : entries_) {
        if ((woke < next && entry->loop->takes_wakes()) ||
            (set && entry->loop->takes_clock_sets())) {
          entry->due = std::min(entry->due, woke);
        }
      }
    }
  } catch (...) {
    clock_.stop();  // every loop ends with the one that failed
    throw;
  }
}

void Loops::step(Entry& entry, Instant now) {
  try {
    entry.due = entry.loop->step(now);
    entry.pauses.reset();
  } catch (const std::exception& error) {
    if (clock_.stopped()) return;  // a stop cut a request or a notification off
    if (!passes_by_itself(error)) throw;
    const auto pause = entry.pauses.next();
    SPDLOG_LOGGER_WARN(logger(), "{}; trying again in {} s", error.what(),
                       std::chrono::duration_cast<std::chrono::seconds>(pause).count());
    entry.due = clock_.now() + pause;
  }
}

}  // namespace hl_notify
