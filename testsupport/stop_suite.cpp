#include "testsupport/stop_suite.hpp"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <thread>

#include "testsupport/canned_server.hpp"
#include "testsupport/process.hpp"

namespace hl_testsupport {

void PrintTo(const StopCase& stop_case, std::ostream* out) { *out << stop_case.program; }

std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& info) {
  std::string name = std::filesystem::path(info.param.program).stem().string();
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return name;
}

TEST_P(StopsAtOnceWhateverTheServerDoes, AndKeepsWhatItHolds) {
  const StopCase& the = GetParam();
  TestServer server(0, the.server_args);
  point_client_config_at(server.port());
  const auto kept_alive = the.prepare ? the.prepare(server) : nullptr;
  CannedServer black_hole(std::nullopt);  // takes connections, never answers
  for (const auto& [name, port] :
       {std::pair{"black hole", black_hole.port()}, std::pair{"delayed replies", server.port()}}) {
    point_client_config_at(port);
    if (port == server.port()) {
      nlohmann::ordered_json fault = {{"delay_ms", 8000}, {"count", 1000}};
      if (!the.slow_path.empty()) fault["path"] = the.slow_path;
      server.inject(fault);
    }
    Process program(the.program, the.args);
    std::this_thread::sleep_for(the.held);  // held in a request by now
    if (the.before_stop) the.before_stop();
    const auto before = std::chrono::steady_clock::now();
    const auto result = program.stop(SIGTERM);
    const auto took = std::chrono::steady_clock::now() - before;
    std::printf("%s: SIGTERM to exit with a request hanging (%s): %.0f ms\n",
                std::filesystem::path(the.program).filename().string().c_str(), name,
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << name;
    EXPECT_EQ(result.exit_status, 0) << name << result.stderr_text;
    if (the.kept) the.kept(name, port);
    server.clear_faults();
  }
}

}  // namespace hl_testsupport
