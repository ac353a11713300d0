#include "hl_client/stretch_rule.hpp"

#include <algorithm>

namespace hl_client {

StretchMove StretchRule::step_stretch(const std::string& bucket, const hl_core::Event& pending,
                                      double interval, bool refused) const {
  const auto kept = committed_.find(bucket);
  if (kept == committed_.end() || !hl_core::json_equal(kept->second.data, pending.data())) {
    return StretchMove::kCommit;
  }
  const hl_core::Instant end = pending.timestamp() + pending.duration();
  const auto grown = end - kept->second.end;
  if (grown < hl_core::seconds_to_duration(std::max(interval, kStretchSendEvery))) {
    return StretchMove::kKeep;
  }
  if (!refused) return StretchMove::kHandOver;
  // Tried once per kStretchNoteEvery, whether the note takes it or not.
  if (end - kept->second.noted >= hl_core::seconds_to_duration(kStretchNoteEvery)) {
    return StretchMove::kNote;
  }
  if (kept->second.note_works || grown < hl_core::seconds_to_duration(kStretchFileEvery)) {
    return StretchMove::kKeep;
  }
  return StretchMove::kCommit;
}

bool StretchRule::starts_state(const std::string& bucket, const hl_core::Json& data) const {
  const auto kept = committed_.find(bucket);
  return kept == committed_.end() || !hl_core::json_equal(kept->second.data, data);
}

bool StretchRule::holds(const std::string& bucket, const hl_core::Event& event) const {
  const auto kept = committed_.find(bucket);
  return kept != committed_.end() && kept->second.start == event.timestamp() &&
         kept->second.end == event.timestamp() + event.duration() &&
         hl_core::json_equal(kept->second.data, event.data());
}

void StretchRule::committed(const std::string& bucket, const hl_core::Event& event) {
  const hl_core::Instant end = event.timestamp() + event.duration();
  committed_[bucket] = {event.data(), event.timestamp(), end, end};
}

void StretchRule::handed_over(const std::string& bucket, hl_core::Instant end) {
  auto& kept = committed_.at(bucket);
  kept.end = end;
  kept.start = {};  // the event committed no longer says where the server's ends
}

void StretchRule::noted(const std::string& bucket, hl_core::Instant end, bool written) {
  auto& kept = committed_.at(bucket);
  kept.noted = end;
  kept.note_works = written;
}

}  // namespace hl_client
