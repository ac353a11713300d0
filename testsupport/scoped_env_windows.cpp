#include <cstdlib>

#include "hl_core/platform_windows.hpp"
#include "testsupport/scoped_env.hpp"

namespace hl_testsupport {

void put_env(const std::string& name, const std::optional<std::string>& value) {
  // Values are UTF-8; the wide form keeps what the ANSI code page cannot hold. An empty value
  // unsets the variable there.
  using hl_core::platform::widen;
  _wputenv_s(widen(name).c_str(), value ? widen(*value).c_str() : L"");
}

}  // namespace hl_testsupport
