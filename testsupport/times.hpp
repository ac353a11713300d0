#pragma once
// Instants written as the tests' tables write them.

#include "hl_core/timestamp.hpp"

namespace hl_testsupport {

/// The instant of an ISO 8601 text such as "2026-03-02T09:00:00Z".
inline hl_core::Instant at(const char* iso) { return hl_core::DateTime::parse(iso).to_instant(); }

}  // namespace hl_testsupport
