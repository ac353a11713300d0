#include "testsupport/scoped_env.hpp"

#include <cstdlib>

#include "hl_core/platform.hpp"

namespace hl_testsupport {

void put_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Values are UTF-8; the wide form keeps what the ANSI code page cannot hold. An empty value
  // unsets the variable there.
  using hl_core::platform::widen;
  _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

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

}  // namespace hl_testsupport
