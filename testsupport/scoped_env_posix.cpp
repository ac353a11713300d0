#include <cstdlib>

#include "testsupport/scoped_env.hpp"

namespace hl_testsupport {

void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace hl_testsupport
