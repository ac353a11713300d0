#pragma once
// The time-to-live cache of the service's two server reads.

#include <fmt/format.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "hl_core/clock.hpp"
#include "hl_core/log.hpp"

namespace hl_notify {

using hl_core::Duration;
using hl_core::Instant;

/// A cached call whose refresh failed, with no earlier value to fall back on, asked again
/// within the time to live.
class CacheMissError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The arguments of a call as the caller wrote them: the positional ones in order, then one
/// (name, value) pair per argument passed by name, in the caller's order. No defaults are
/// filled in, so calls that mean the same but are written differently have different keys.
class ArgKey {
 public:
  ArgKey& positional(std::string value);
  ArgKey& named(std::string name, std::string value);
  std::string text() const;
  bool operator<(const ArgKey& other) const { return parts_ < other.parts_; }
  bool operator==(const ArgKey& other) const { return parts_ == other.parts_; }

 private:
  // An empty name marks a positional argument.
  std::vector<std::pair<std::string, std::string>> parts_;
};

/// One cached operation: per argument key, the last update and the last value. A call
/// refreshes when more than `ttl` has passed since the key's last update (a key never seen
/// counts as updated at 1970-01-01), renewing the timestamp before it fetches: a failed fetch
/// passes its error on, and for the rest of the time to live the key gives its earlier value,
/// or CacheMissError when it has none. The maps are guarded by one lock; the fetch runs
/// without it, so another thread never waits for a fetch and never fetches the same key
/// twice within one time to live.
template <class Value>
class CachedOperation {
 public:
  CachedOperation(std::string name, Duration ttl, hl_core::Clock& clock)
      : name_(std::move(name)), ttl_(ttl), clock_(clock) {}

  Value call(const ArgKey& key, const std::function<Value()>& fetch) {
    {
      std::lock_guard lock(mutex_);
      const Instant now = clock_.now();
      Instant& last_update = last_update_.try_emplace(key, Instant{}).first->second;
      if (now - last_update <= ttl_) {
        const auto found = values_.find(key);
        if (found != values_.end()) return found->second;
        throw CacheMissError(
            fmt::format("Nothing cached for {}({}) after a failed update", name_, key.text()));
      }
      SPDLOG_LOGGER_DEBUG(logger(), "Cache expired for {}, updating", name_);
      last_update = now;
    }
    Value value = fetch();
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(key, value);
    return value;
  }

 private:
  static const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = hl_core::get_logger("hl_notify.cache");
    return log;
  }

  std::string name_;
  Duration ttl_;
  hl_core::Clock& clock_;
  std::mutex mutex_;
  std::map<ArgKey, Instant> last_update_;
  std::map<ArgKey, Value> values_;
};

/// A cached operation with time to live `ttl`.
template <class Value>
CachedOperation<Value> cache_ttl(std::string name, Duration ttl, hl_core::Clock& clock) {
  return CachedOperation<Value>(std::move(name), ttl, clock);
}

}  // namespace hl_notify
