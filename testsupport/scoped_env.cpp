#include "testsupport/scoped_env.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdlib>

namespace hl_testsupport {

void put_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Values are UTF-8; the wide form keeps what the ANSI code page cannot hold. An empty value
  // unsets the variable there.
  const auto wide = [](const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   out.data(), static_cast<int>(out.size())));
    return out;
  };
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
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
