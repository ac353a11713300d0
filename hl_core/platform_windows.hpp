#pragma once
// What only the Windows files need of the platform layer: the UTF-16 of the system's wide
// calls.

#include <string>
#include <string_view>

namespace hl_core::platform {

/// UTF-8 as the UTF-16 of the system's wide calls, and back. Invalid input becomes U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace hl_core::platform
