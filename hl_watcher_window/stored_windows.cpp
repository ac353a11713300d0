#include "hl_watcher_window/stored_windows.hpp"

#include <algorithm>
#include <chrono>

#include "hl_client/client.hpp"
#include "hl_core/config.hpp"
#include "hl_core/event.hpp"
#include "testsupport/wait.hpp"

namespace hl_watcher_window {

using namespace std::chrono_literals;

std::filesystem::path config_file() { return hl_core::config_file("hl-watcher-window"); }

std::string bucket() { return "hl-watcher-window_" + hl_client::machine_hostname(); }

Stored stored(int port) {
  Stored out;
  hl_client::HourloomClient reader("window-reader", true, "127.0.0.1", std::to_string(port));
  try {
    auto events = reader.get_events(bucket());
    std::reverse(events.begin(), events.end());
    for (std::size_t k = 0; k < events.size(); ++k) {
      const auto& data = events[k].data();
      out.windows.push_back(data.value("app", "") + " | " + data.value("title", ""));
      out.all += hl_core::to_string(events[k]) + "\n";
      out.starts.push_back(events[k].timestamp());
      out.ends.push_back(events[k].timestamp() + events[k].duration());
      if (k > 0 && events[k].timestamp() != events[k - 1].timestamp() + events[k - 1].duration()) {
        out.contiguous = false;
      }
    }
  } catch (const hl_client::HttpStatusError&) {
    // no bucket yet
  }
  return out;
}

Stored stored_when(int port, const std::vector<std::string>& expected) {
  Stored now;
  hl_testsupport::eventually([&] { return (now = stored(port)).windows == expected; }, 30s, 100ms);
  return now;
}

}  // namespace hl_watcher_window
