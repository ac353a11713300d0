#pragma once
// The stand-in server's data: buckets of events and settings, in memory.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hl_core/event.hpp"
#include "hl_core/json.hpp"

namespace hl_testserver {

/// A request the store refuses; `status` is the HTTP status to answer with.
class StoreError : public std::runtime_error {
 public:
  StoreError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

/// Thread-safe in-memory buckets and settings. Events of a bucket are kept in timestamp order
/// and numbered from 1 per bucket. Unknown buckets raise StoreError(404).
class Store {
 public:
  /// Creates the bucket; an existing bucket is left as it is. Returns whether it was new.
  bool create_bucket(const std::string& id, const hl_core::Json& metadata);
  void delete_bucket(const std::string& id);
  hl_core::Json bucket_metadata(const std::string& id);
  /// Every bucket's metadata by id.
  hl_core::Json buckets();
  /// The bucket ids, sorted.
  std::vector<std::string> bucket_ids();

  /// Events overlapping [start, end] (either may be absent), newest first, at most `limit`
  /// (negative: all).
  std::vector<hl_core::Event> events(const std::string& id, std::int64_t limit,
                                     std::optional<hl_core::Instant> start,
                                     std::optional<hl_core::Instant> end);
  std::optional<hl_core::Event> event(const std::string& id, std::int64_t event_id);
  /// The events that overlap [start, end), cut to it, oldest first.
  std::vector<hl_core::Event> events_in_period(const std::string& id, hl_core::Instant start,
                                               hl_core::Instant end);
  std::int64_t count(const std::string& id, std::optional<hl_core::Instant> start,
                     std::optional<hl_core::Instant> end);
  /// Stores copies with fresh ids (ids given by the caller are replaced); returns them.
  std::vector<hl_core::Event> insert(const std::string& id, std::vector<hl_core::Event> events);
  void delete_event(const std::string& id, std::int64_t event_id);
  /// Merges into the bucket's latest event by the heartbeat rule, or stores a new event.
  hl_core::Event heartbeat(const std::string& id, const hl_core::Event& heartbeat,
                           double pulsetime);

  /// {"buckets": {id: metadata plus "events"}} for one bucket or all.
  hl_core::Json export_buckets(const std::optional<std::string>& id);
  /// Imports the buckets of an export; an existing bucket is a StoreError(400).
  void import_buckets(const hl_core::Json& document);

  std::optional<hl_core::Json> setting(const std::string& key);
  hl_core::Json settings();
  void set_setting(const std::string& key, hl_core::Json value);

 private:
  struct Bucket {
    hl_core::Json metadata;
    std::vector<hl_core::Event> events;  // timestamp order
    std::int64_t next_id = 1;
    hl_core::Duration longest{0};  // no event lasts longer: bounds period searches
  };
  Bucket& find(const std::string& id);
  /// Numbers the event and puts it in timestamp order; returns the stored event.
  static const hl_core::Event& insert_sorted(Bucket& bucket, hl_core::Event event);
  static hl_core::Json export_one(const Bucket& bucket);

  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
  hl_core::Json settings_ = hl_core::Json::object();
};

}  // namespace hl_testserver
