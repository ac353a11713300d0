#pragma once
// The idle-time source of Windows; session_windows.cpp builds it.

#include "hl_input/idle.hpp"

namespace hl_input {

/// The system's tick count of the last input (GetLastInputInfo); it holds no state between
/// looks.
class WindowsIdleSource final : public IdleSource {
 public:
  /// The system's failure to tell throws an error without text.
  std::optional<hl_core::Duration> idle() override;
};

}  // namespace hl_input
