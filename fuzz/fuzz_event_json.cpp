// Event objects as the server answers them.
#include <cstdint>
#include <string_view>

#include "hl_core/event.hpp"
#include "hl_core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  hl_core::Json json;
  try {
    json = hl_core::parse_json(text);
  } catch (const hl_core::Json::exception&) {
    return 0;
  } catch (const hl_core::JsonDepthError&) {
    return 0;
  }
  try {
    const auto event = hl_core::Event::from_json_dict(json);
    // An event that was read must write and read back equal.
    if (hl_core::Event::from_json_dict(event.to_json_dict()) != event) __builtin_trap();
  } catch (const hl_core::EventError&) {
  } catch (const hl_core::TimestampError&) {
  }
  return 0;
}
