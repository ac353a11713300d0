#pragma once
// A key press and release through SendInput, as a keyboard would make it, for the Windows tests
// that need input in their own process.

namespace hl_testsupport {

/// Presses and releases Shift; false when the system did not take both events.
bool press_a_key();

}  // namespace hl_testsupport
