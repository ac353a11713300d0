#include "testsupport/scoped_env.hpp"

#include <cstdlib>
#include <ctime>

namespace hl_testsupport {

ScopedEnvironment::ScopedEnvironment(
    const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    previous_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    put_env(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : previous_) put_env(name, value);
}

LocalZone::LocalZone(const char* zone)
    : env_(std::make_unique<ScopedEnvironment>(
          std::map<std::string, std::optional<std::string>>{{"TZ", std::string(zone)}})) {
  tzset();
}

LocalZone::~LocalZone() {
  env_.reset();
  tzset();
}

}  // namespace hl_testsupport
