// Readable type names, through the C++ ABI of GCC and Clang, which the Windows build (mingw-w64)
// shares.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : name;
}

const std::type_info* current_exception_type() { return abi::__cxa_current_exception_type(); }

}  // namespace hl_core::platform
