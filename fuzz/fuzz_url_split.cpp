// URLs of browser events, split into their parts by the query function.
#include <cstdint>
#include <string>

#include "hl_transform/split_url_events.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  try {
    const auto parts = hl_transform::detail::split_url(url);
    // The parts are pieces of the URL: never longer than it together.
    if (parts.scheme.size() + parts.netloc.size() + parts.path.size() + parts.params.size() +
            parts.query.size() + parts.fragment.size() >
        url.size()) {
      __builtin_trap();
    }
  } catch (const hl_transform::UrlError&) {
  }
  hl_transform::Events events;
  events.emplace_back(nullptr, std::chrono::sys_seconds(std::chrono::seconds(1)), 1.0,
                      hl_core::Json{{"url", url}});
  try {
    hl_transform::split_url_events(events);
  } catch (const hl_transform::UrlError&) {
  } catch (const hl_core::Json::exception&) {
    // Text that is not UTF-8 cannot be written into the data as JSON text.
  }
  return 0;
}
