/*
 * Folds the events in one pass, comparing each with only the newest chunk, which it either extends
 * or follows with a new one; equal values separated by a different one therefore stay in separate
 * chunks.
 */
#include "hl_transform/chunk_events_by_key.hpp"

#include <cmath>

namespace hl_transform {

Events chunk_events_by_key(const Events& events, const std::string& key, double pulsetime) {
  const hl_core::Duration pulse = hl_core::seconds_to_duration(pulsetime);
  Events chunks;
  for (const auto& event : events) {
    const auto found = event.data().find(key);
    if (found == event.data().end()) break;
    if (!chunks.empty()) {
      hl_core::Event& chunk = chunks.back();
      const auto gap = event.timestamp() - (chunk.timestamp() + chunk.duration());
      // A gap equal to the pulse already splits, while overlapping events have a negative gap and
      // join.
      if (hl_core::json_equal(chunk.data()[key], *found) && gap < pulse) {
        chunk.set_duration(chunk.duration() + event.duration());
        chunk.data()["subevents"].push_back(event.to_json_dict());
        continue;
      }
    }
    hl_core::Json data = hl_core::Json::object();
    data[key] = *found;
    data["subevents"] = hl_core::Json::array({event.to_json_dict()});
    chunks.emplace_back(nullptr, event.timestamp(), event.duration(), std::move(data));
  }
  return chunks;
}

}  // namespace hl_transform
