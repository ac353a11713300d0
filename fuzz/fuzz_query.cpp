// Query programs as clients send them to the stand-in server, run over a small store.
#include <cstdint>
#include <string>

#include "testserver/query.hpp"

namespace {

// Built on the first call and never freed, so later inputs reuse one store without paying for its
// setup again.
hl_testserver::Store& store() {
  static hl_testserver::Store* store = [] {
    auto* made = new hl_testserver::Store;
    made->create_bucket("b", hl_core::Json{{"id", "b"}, {"type", "currentwindow"}});
    std::vector<hl_core::Event> events;
    // Half-hour events start an hour apart, leaving gaps: i = 0 covers 0:00 to 0:30, i = 1 covers
    // 1:00 to 1:30. Even i gives "firefox", odd i "vim".
    for (int i = 0; i < 4; ++i) {
      events.emplace_back(nullptr, std::chrono::sys_seconds(std::chrono::hours(24 * 365 * 50 + i)),
                          1800.0, hl_core::Json{{"app", i % 2 ? "vim" : "firefox"},
                                                {"title", "t" + std::to_string(i)},
                                                {"url", "https://www.example.org/a?b#c"}});
    }
    made->insert("b", std::move(events));
    return made;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string program(reinterpret_cast<const char*>(data), size);
  // Reaches a day either side of the first event's start, so the whole store lies inside.
  const hl_testserver::Period period{
      std::chrono::sys_seconds(std::chrono::hours(24 * 365 * 50 - 24)),
      std::chrono::sys_seconds(std::chrono::hours(24 * 365 * 50 + 24))};
  try {
    hl_testserver::evaluate_query(program, {period}, store());
  } catch (const hl_testserver::QueryError&) {
  }
  return 0;
}
