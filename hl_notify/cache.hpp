#pragma once
// The time-to-live cache of the service's two server reads.

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hl_core/clock.hpp"
#include "hl_core/log.hpp"

namespace hl_notify {

using hl_core::Duration;
using hl_core::Instant;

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

/// One cached operation: per argument key, the outcome of the last fetch (its value, or its
/// failure) and when that fetch began (a key never seen counts as fetched at 1970-01-01).
/// `call` gives the outcome while no more than `ttl` has passed since, and fetches again after:
/// a failure is given again, as the same error, for the rest of its time to live, and never
/// gives way to an earlier value, so that a reader is never told of old figures as current.
/// `refresh` fetches whatever the age; its outcome is then the others'. The map is guarded by
/// one lock; a fetch runs without it, and meanwhile `call` gives the key's last outcome, so that
/// another thread does not wait for a fetch, nor fetch the same key again within a time to live.
template <class Value>
class CachedOperation {
 public:
  CachedOperation(std::string name, Duration ttl, hl_core::Clock& clock)
      : name_(std::move(name)), ttl_(ttl), clock_(clock) {}

  Value call(const ArgKey& key, const std::function<Value()>& fetch) {
    return get(key, fetch, false);
  }
  Value refresh(const ArgKey& key, const std::function<Value()>& fetch) {
    return get(key, fetch, true);
  }

 private:
  struct Outcome {
    Instant fetched{};  // when the fetch of this outcome began
    // The numbers of the fetch kept and of the last one begun: an older fetch that ends late
    // is not kept, and a fetch is under way while they differ.
    std::uint64_t kept = 0;
    std::uint64_t begun = 0;
    std::optional<Value> value;
    std::exception_ptr failure;
  };

  Value get(const ArgKey& key, const std::function<Value()>& fetch, bool fresh) {
    std::uint64_t number;
    Instant began;
    {
      std::lock_guard lock(mutex_);
      began = clock_.now();
      Outcome& outcome = outcomes_[key];
      const bool known = outcome.value || outcome.failure;
      const bool fetching = outcome.begun != outcome.kept;
      if (known && !fresh && (fetching || began - outcome.fetched <= ttl_)) {
        if (outcome.failure) std::rethrow_exception(outcome.failure);
        return *outcome.value;
      }
      if (!fresh) SPDLOG_LOGGER_DEBUG(logger(), "Cache expired for {}, updating", name_);
      number = outcome.begun = ++fetches_;
    }
    try {
      Value value = fetch();
      keep(key, number, began, value, nullptr);
      return value;
    } catch (...) {
      keep(key, number, began, std::nullopt, std::current_exception());
      throw;
    }
  }

  void keep(const ArgKey& key, std::uint64_t number, Instant began, std::optional<Value> value,
            std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    Outcome& outcome = outcomes_[key];
    if (number < outcome.kept) return;
    outcome.kept = number;
    outcome.fetched = began;
    outcome.value = std::move(value);
    outcome.failure = std::move(failure);
  }

  static const std::shared_ptr<spdlog::logger>& logger() {
    static const auto log = hl_core::get_logger("hl_notify.cache");
    return log;
  }

  std::string name_;
  Duration ttl_;
  hl_core::Clock& clock_;
  std::mutex mutex_;
  std::map<ArgKey, Outcome> outcomes_;
  std::uint64_t fetches_ = 0;
};

/// A cached operation with time to live `ttl`.
template <class Value>
CachedOperation<Value> cache_ttl(std::string name, Duration ttl, hl_core::Clock& clock) {
  return CachedOperation<Value>(std::move(name), ttl, clock);
}

}  // namespace hl_notify
