// ISO 8601 date-times as clients and servers write them.
#include <cstdint>
#include <string_view>

#include "hl_core/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto instant = hl_core::DateTime::parse(text).to_instant();
    // What was read must print and read back as the same instant.
    const auto again = hl_core::DateTime::parse(hl_core::format_iso(instant)).to_instant();
    if (again != instant) __builtin_trap();
  } catch (const hl_core::TimestampError&) {
  }
  return 0;
}
