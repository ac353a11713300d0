/*
 * Keeps buckets of events and a settings object in memory behind one mutex. Public methods take
 * the mutex before touching stored data, and the private helpers rely on that and don't lock,
 * because the mutex isn't recursive. New events from inserts, heartbeats and imports go through
 * one sorted insertion, which numbers them and widens the bucket's longest duration; period
 * queries use that duration to skip old events. Results leave as copies, so callers hold no
 * references into a bucket.
 */
#include "testserver/store.hpp"

#include <algorithm>

#include "hl_transform/heartbeats.hpp"

namespace hl_testserver {

using hl_core::Event;
using hl_core::Json;

namespace {

// Both bounds are inclusive and an absent one sets no limit. With start 10 and end 20, an event at
// 5 lasting 5 counts, since 5 + 5 is not below 10, and so does one that starts at 20;
// events_in_period drops both.
bool overlaps(const Event& event, const std::optional<hl_core::Instant>& start,
              const std::optional<hl_core::Instant>& end) {
  if (start && event.timestamp() + event.duration() < *start) return false;
  if (end && event.timestamp() > *end) return false;
  return true;
}

}  // namespace

// The caller must hold mutex_. The reference stays valid until this bucket is erased, since a
// std::map doesn't move its elements.
Store::Bucket& Store::find(const std::string& id) {
  auto found = buckets_.find(id);
  if (found == buckets_.end()) throw StoreError(404, "There's no bucket named " + id);
  return found->second;
}

// The returned reference points into the vector, so it holds only until bucket.events next
// changes; callers that use it copy it at once.
const Event& Store::insert_sorted(Bucket& bucket, Event event) {
  event.set_id(bucket.next_id++);
  // This only ever grows, and deleting events leaves it alone. Too large a value just makes period
  // searches start earlier, while too small a one would make them miss events.
  bucket.longest = std::max(bucket.longest, event.duration());
  // upper_bound places the event after those that compare equal, so ties stay in insertion order.
  auto position = std::upper_bound(bucket.events.begin(), bucket.events.end(), event);
  return *bucket.events.insert(position, std::move(event));
}

bool Store::create_bucket(const std::string& id, const Json& metadata) {
  std::lock_guard lock(mutex_);
  if (buckets_.count(id) != 0) return false;
  Bucket bucket;
  bucket.metadata = metadata;
  buckets_.emplace(id, std::move(bucket));
  return true;
}

void Store::delete_bucket(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Called for its check: an unknown id throws here, where erase alone would silently do nothing.
  find(id);
  buckets_.erase(id);
}

Json Store::bucket_metadata(const std::string& id) {
  std::lock_guard lock(mutex_);
  return find(id).metadata;
}

Json Store::buckets() {
  std::lock_guard lock(mutex_);
  Json all = Json::object();
  for (const auto& [id, bucket] : buckets_) all[id] = bucket.metadata;
  return all;
}

std::vector<Event> Store::events(const std::string& id, std::int64_t limit,
                                 std::optional<hl_core::Instant> start,
                                 std::optional<hl_core::Instant> end) {
  std::lock_guard lock(mutex_);
  const Bucket& bucket = find(id);
  std::vector<Event> result;
  for (auto it = bucket.events.rbegin(); it != bucket.events.rend(); ++it) {
    // Tested before an event is added, so a limit of 0 gives an empty result.
    if (limit >= 0 && std::int64_t(result.size()) >= limit) break;
    if (overlaps(*it, start, end)) result.push_back(*it);
  }
  return result;
}

std::vector<std::string> Store::bucket_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, bucket] : buckets_) ids.push_back(id);
  return ids;
}

std::vector<Event> Store::events_in_period(const std::string& id, hl_core::Instant start,
                                           hl_core::Instant end) {
  std::lock_guard lock(mutex_);
  const Bucket& bucket = find(id);
  // Nothing that starts before start - longest can reach into the period.
  const auto from = std::lower_bound(
      bucket.events.begin(), bucket.events.end(), start - bucket.longest,
      [](const Event& event, hl_core::Instant t) { return event.timestamp() < t; });
  std::vector<Event> result;
  for (auto it = from; it != bucket.events.end() && it->timestamp() < end; ++it) {
    const auto event_end = it->timestamp() + it->duration();
    // The search starts from the bucket's longest duration, not this event's own, so it can land
    // on events that were over by start. One that begins exactly at start is kept, even with no
    // duration.
    if (it->timestamp() < start && event_end <= start) continue;
    Event piece = *it;
    // The start is cut first because the new duration is measured from it. For the period 10 to
    // 20, an event at 5 lasting 20 has event_end 25 and becomes one at 10 lasting min(25, 20) - 10
    // = 10.
    if (piece.timestamp() < start) piece.set_timestamp(start);
    piece.set_duration(std::min(event_end, end) - piece.timestamp());
    result.push_back(std::move(piece));
  }
  return result;
}

std::optional<Event> Store::event(const std::string& id, std::int64_t event_id) {
  std::lock_guard lock(mutex_);
  // Ids follow insertion order but the vector follows time, so there is no order to search by.
  for (const auto& event : find(id).events) {
    if (event.id() == event_id) return event;
  }
  return std::nullopt;
}

std::int64_t Store::count(const std::string& id, std::optional<hl_core::Instant> start,
                          std::optional<hl_core::Instant> end) {
  std::lock_guard lock(mutex_);
  const auto& events = find(id).events;
  return std::count_if(events.begin(), events.end(),
                       [&](const Event& event) { return overlaps(event, start, end); });
}

std::vector<Event> Store::insert(const std::string& id, std::vector<Event> events) {
  std::lock_guard lock(mutex_);
  Bucket& bucket = find(id);
  // Copying the stored event back gives the caller the new ids, in the order the events were
  // passed in.
  for (auto& event : events) event = insert_sorted(bucket, std::move(event));
  return events;
}

void Store::delete_event(const std::string& id, std::int64_t event_id) {
  std::lock_guard lock(mutex_);
  auto& events = find(id).events;
  auto found = std::find_if(events.begin(), events.end(),
                            [&](const Event& event) { return event.id() == event_id; });
  if (found == events.end()) throw StoreError(404, "There's no event with id " + std::to_string(event_id));
  events.erase(found);
}

Event Store::heartbeat(const std::string& id, const Event& heartbeat, double pulsetime) {
  std::lock_guard lock(mutex_);
  Bucket& bucket = find(id);
  if (!bucket.events.empty()) {
    if (Event* merged = hl_transform::heartbeat_merge(bucket.events.back(), heartbeat, pulsetime)) {
      // A merge can lengthen the event without passing through insert_sorted, so the bound has to
      // be raised here too.
      bucket.longest = std::max(bucket.longest, merged->duration());
      return *merged;
    }
  }
  return insert_sorted(bucket, heartbeat);
}

// next_id and longest are left out, as insert_sorted builds them again on import.
Json Store::export_one(const Bucket& bucket) {
  Json exported = bucket.metadata;
  Json events = Json::array();
  for (const auto& event : bucket.events) events.push_back(event.to_json_dict());
  exported["events"] = std::move(events);
  return exported;
}

Json Store::export_buckets(const std::optional<std::string>& id) {
  std::lock_guard lock(mutex_);
  Json buckets = Json::object();
  if (id) {
    buckets[*id] = export_one(find(*id));
  } else {
    for (const auto& [name, bucket] : buckets_) buckets[name] = export_one(bucket);
  }
  Json document = Json::object();
  document["buckets"] = std::move(buckets);
  return document;
}

void Store::import_buckets(const Json& document) {
  if (!document.is_object() || !document.contains("buckets") || !document["buckets"].is_object()) {
    throw StoreError(400, "An import must be an object with a \"buckets\" object");
  }
  // Check and convert everything before storing anything, so a bad import changes nothing.
  std::vector<std::pair<std::string, Bucket>> imported;
  // Held from the check for existing names to the final emplace, so no other thread can create one
  // of these buckets in between.
  std::lock_guard lock(mutex_);
  for (const auto& [id, source] : document["buckets"].items()) {
    if (!source.is_object()) throw StoreError(400, "Bucket " + id + " must be an object");
    if (buckets_.count(id) != 0) throw StoreError(400, "Bucket " + id + " already exists");
    Bucket bucket;
    bucket.metadata = source;
    // Events live in bucket.events, and export_one adds them back to the metadata. The document's
    // key decides the id, whatever the source's own "id" says.
    bucket.metadata.erase("events");
    bucket.metadata["id"] = id;
    if (source.contains("events")) {
      if (!source["events"].is_array()) throw StoreError(400, "\"events\" must be an array");
      for (const auto& object : source["events"]) {
        Json fields = object;
        // insert_sorted numbers the events afresh from 1, so ids can differ from those in the
        // export.
        fields.erase("id");
        insert_sorted(bucket, Event::from_json_dict(fields));
      }
    }
    imported.emplace_back(id, std::move(bucket));
  }
  for (auto& [id, bucket] : imported) buckets_.emplace(id, std::move(bucket));
}

std::optional<Json> Store::setting(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = settings_.find(key);
  // An absent key gives nullopt, while a stored JSON null comes back as a value.
  if (found == settings_.end()) return std::nullopt;
  return *found;
}

Json Store::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Store::set_setting(const std::string& key, Json value) {
  std::lock_guard lock(mutex_);
  settings_[key] = std::move(value);
}

}  // namespace hl_testserver
