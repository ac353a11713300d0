// Evaluation time of the full desktop query in the stand-in server's evaluator, over a day
// (about 10 000 window events) and a year (about 3 million), with the peak memory of the
// process. Prints its figures; run by hand, never by the tests.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "bench/fixtures.hpp"
#include "hl_client/classes.hpp"
#include "hl_client/queries.hpp"
#include "hl_core/log.hpp"
#include "testserver/query.hpp"
#include "testserver/store.hpp"

namespace {

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void measure(const char* label, std::size_t count) {
  hl_testserver::Store store;
  const auto& windows = hl_bench::window_events(count);
  const auto& afk = hl_bench::afk_events(count);
  store.create_bucket("hl-watcher-window_desk", hl_core::Json::object());
  store.create_bucket("hl-watcher-afk_desk", hl_core::Json::object());
  store.insert("hl-watcher-window_desk", windows);
  store.insert("hl-watcher-afk_desk", afk);
  const hl_testserver::Period period{
      windows.front().timestamp(),
      windows.back().timestamp() + windows.back().duration() + std::chrono::seconds(1)};

  hl_client::DesktopQueryParams params("hl-watcher-window_desk", "hl-watcher-afk_desk", {},
                                       hl_client::default_classes());
  const std::string query = hl_client::fullDesktopQuery(params);
  const auto started = std::chrono::steady_clock::now();
  const std::string result = hl_testserver::evaluate_query(query, {period}, store);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%-5s %9zu window events, %7zu AFK events: evaluated in %8.3f s, result %7.1f MiB, "
              "peak RSS so far %7.1f MiB\n",
              label, windows.size(), afk.size(), seconds, result.size() / 1048576.0,
              peak_rss_mib());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  hl_core::set_root_level(spdlog::level::err);
  const std::size_t year = argc > 1 ? std::stoul(argv[1]) : 3000000;
  measure("day", 10000);
  measure("year", year);
  return 0;
}
