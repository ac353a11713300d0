#pragma once
// Environment variables set (or unset) for a scope, so that the programs a test starts see a
// desktop session of its choosing.

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace hl_testsupport {

/// Sets a variable of this process's environment, or unsets it for nullopt.
void put_env(const std::string& name, const std::optional<std::string>& value);

class ScopedEnvironment {
 public:
  /// Each variable set to its value, or unset for nullopt, until the destructor restores all.
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> previous_;
};

/// The local time zone for a scope ("CET-1": UTC+1 all year; "UTC0"), for what the programs
/// show in the user's wall-clock time.
class LocalZone {
 public:
  explicit LocalZone(const char* zone);
  ~LocalZone();
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::unique_ptr<ScopedEnvironment> env_;
};

}  // namespace hl_testsupport
