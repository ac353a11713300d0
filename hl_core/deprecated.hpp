#pragma once
// Marks a function as deprecated: the wrapper warns on its first call, once per process.

#include <functional>
#include <memory>
#include <mutex>
#include "hl_core/source_location.hpp"
#include <string>
#include <utility>

namespace hl_core {

/// Writes "Call to deprecated function {name}, this warning will only show once per function."
/// at WARNING through the logger "hl_core.deprecation", attributed to `caller`.
void warn_deprecated(const std::string& name, const SourceLocation& caller);

template <class Signature>
class Deprecated;

/// A callable that behaves like the wrapped function and, on its first call from any thread,
/// warns once. Copies share the once-flag.
template <class R, class... Args>
class Deprecated<R(Args...)> {
 public:
  Deprecated(std::string name, std::function<R(Args...)> function)
      : name_(std::move(name)),
        function_(std::move(function)),
        warned_(std::make_shared<std::once_flag>()) {}

  /// The default argument is evaluated where the call is written, so the warning points there.
  R operator()(Args... args,
               const SourceLocation& caller = SourceLocation::current()) const {
    return call_from(caller, std::forward<Args>(args)...);
  }

  /// For wrappers that pass on their own caller's location.
  R call_from(const SourceLocation& caller, Args... args) const {
    std::call_once(*warned_, [&] { warn_deprecated(name_, caller); });
    return function_(std::forward<Args>(args)...);
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::function<R(Args...)> function_;
  std::shared_ptr<std::once_flag> warned_;
};

/// Wraps `function` (named `name` in the warning) as deprecated.
template <class R, class... Args>
Deprecated<R(Args...)> deprecated(std::string name, R (*function)(Args...)) {
  return Deprecated<R(Args...)>(std::move(name), function);
}

}  // namespace hl_core
