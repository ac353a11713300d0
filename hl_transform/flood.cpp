/*
 * Closes short holes in a sequence by moving the borders of neighbouring events. A single pass
 * over sorted copies looks at each pair in turn, and the second event of one pair, as changed, is
 * the first of the next. When two events fuse, one takes the joint period and the other is left
 * with zero length; the last loop drops those. Two flags keep each kind of overlap warning to one
 * per call.
 */
#include "hl_transform/flood.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hl_core/log.hpp"
#include "hl_transform/detail/sorting.hpp"

namespace hl_transform {
namespace {

using hl_core::Duration;
using hl_core::Event;
using namespace std::chrono_literals;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_transform.flood");
  return log;
}

std::string seconds_text(Duration span) {
  return hl_core::float_repr(std::chrono::duration<double>(span).count());
}

}  // namespace

Events flood(const Events& events, double pulsetime) {
  const Duration pulse = hl_core::seconds_to_duration(pulsetime);
  constexpr Duration negative_gap_trim_thres = 100ms;
  bool warned_about_negative_gap_safe = false;
  bool warned_about_negative_gap_unsafe = false;

  Events copies = events;
  detail::stable_sort_if_needed(copies.begin(), copies.end());

  for (std::size_t k = 0; k + 1 < copies.size(); ++k) {
    Event& e1 = copies[k];
    Event& e2 = copies[k + 1];
    const auto e1_end = e1.timestamp() + e1.duration();
    const auto e2_end = e2.timestamp() + e2.duration();
    const Duration gap = e2.timestamp() - e1_end;
    const bool same_data = hl_core::json_equal(std::as_const(e1).data(), std::as_const(e2).data());

    if (gap == Duration::zero()) continue;
    if (gap < Duration::zero() && same_data) {
      // The earlier start can be e2's: after a fusion, e1 may be the empty leftover at 12 while e2
      // begins at 11.
      const auto start = std::min(e1.timestamp(), e2.timestamp());
      const auto end = std::max(e1_end, e2_end);
      e1.set_timestamp(start);
      e1.set_duration(end - e1.timestamp());
      e2.set_timestamp(end);
      e2.set_duration(Duration::zero());
      if (!warned_about_negative_gap_safe) {
        SPDLOG_LOGGER_WARN(logger(),
                           "Gap was of negative duration but could be safely merged ({}s). This "
                           "message will only show once per batch.",
                           seconds_text(gap));
        warned_about_negative_gap_safe = true;
      }
    } else if (gap < -negative_gap_trim_thres && !warned_about_negative_gap_unsafe) {
      SPDLOG_LOGGER_WARN(logger(),
                         "Gap was of negative duration and could NOT be safely merged ({}s). This "
                         "warning will only show once per batch.",
                         seconds_text(gap));
      // From now on large overlaps reach the next test and fail it, so they stay untouched. An
      // overlap of exactly 100 ms fits neither test.
      warned_about_negative_gap_unsafe = true;
    } else if (gap > -negative_gap_trim_thres && gap <= pulse) {
      // Small overlaps take this path too: [0,10] and [9.95,11.95] with different data give a gap
      // of -0.05 s, and filling it cuts the first event to [0,9.95].
      if (e1.duration() >= e2.duration()) {
        if (same_data) {
          e1.set_duration(e2_end - e1.timestamp());
          // The empty e2 stands at the fused end, so the next gap is measured from there.
          e2.set_timestamp(e2_end);
          e2.set_duration(Duration::zero());
        } else {
          e1.set_duration(e2.timestamp() - e1.timestamp());
        }
      } else if (same_data) {
        e2.set_timestamp(e1.timestamp());
        e2.set_duration(e2_end - e2.timestamp());
        e1.set_duration(Duration::zero());
      } else {
        // Only the start moves: e2_end was taken beforehand, so [4,14] after [0,2] becomes [2,14].
        e2.set_timestamp(e1_end);
        e2.set_duration(e2_end - e2.timestamp());
      }
    }
  }

  Events result;
  result.reserve(copies.size());
  for (auto& event : copies) {
    if (event.duration() > Duration::zero()) result.push_back(std::move(event));
  }
  return result;
}

}  // namespace hl_transform
