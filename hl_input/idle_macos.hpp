#pragma once
// The idle-time source of macOS; session_macos.cpp builds it.

#include "hl_input/idle.hpp"

namespace hl_input {

/// The HID system state's time since any input event.
class MacosIdleSource final : public IdleSource {
 public:
  std::optional<hl_core::Duration> idle() override;
};

}  // namespace hl_input
