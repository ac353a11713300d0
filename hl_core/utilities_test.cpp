/*
 * Tests three helpers: the deprecation wrapper, the restarting wrapper and the schema lookup. The
 * first two are judged by how often the wrapped function ran and by counting lines in the captured
 * log, the lookup by the title of the schema it returns.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "hl_core/deprecated.hpp"
#include "hl_core/restart.hpp"
#include "hl_core/schema.hpp"
#include "testsupport/log_capture.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_core {
namespace {

using hl_testsupport::LogCapture;

int twice(int x) { return 2 * x; }
std::string greet() { return "hi"; }

TEST(Deprecated, WarnsOncePerFunctionAcrossThreadsAtTheCaller) {
  LogCapture log;
  const auto old_twice = deprecated("twice", &twice);
  const auto old_greet = deprecated("greet", &greet);
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  // Eight threads make 100 calls each, and each call adds 2, hence the sum of 1600: the wrapper
  // must pass every result through while it warns just once.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) sum += old_twice(1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sum.load(), 1600);
  EXPECT_EQ(log.count("Call to deprecated function twice, this warning will only show once per "
                      "function."),
            1);
  // Names the line of the first old_greet() call, so nothing may be put between the two.
  const int line = __LINE__ + 1;
  EXPECT_EQ(old_greet(), "hi");
  EXPECT_EQ(old_greet(), "hi");
  EXPECT_EQ(log.count("Call to deprecated function greet"), 1);
  EXPECT_EQ(log.count("(hl_core.deprecation:" + std::to_string(line) + ")"), 1);
}

struct Stop {};  // not a std::exception: leaves any wrapper with the default kind

TEST(RestartOnException, RestartsAfterErrorsOfItsKind) {
  LogCapture log;
  int calls = 0;
  // With a limit of 5, calls 1 and 2 fail, 3 and 4 return normally, and 5 throws Stop, the one way
  // out of the loop.
  auto body = [&calls](int limit) {
    ++calls;
    if (calls <= 2) throw std::runtime_error("failure " + std::to_string(calls));
    if (calls == limit) throw Stop{};
  };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(restart_on_exception(body, "body", std::chrono::milliseconds(50))(5), Stop);
  // Two failures with a 50 ms pause after each make 100 ms the least possible time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_EQ(calls, 5);  // two failures, then normal returns called again at once
  EXPECT_EQ(log.count("[ERROR]: body crashed due to exception, restarting.  (root:"), 2);
  EXPECT_EQ(log.count("[ERROR]: failure 1  (root:"), 1);
  EXPECT_EQ(log.count("[ERROR]: failure 2  (root:"), 1);
}

TEST(RestartOnException, OtherKindsLeaveAtOnce) {
  int calls = 0;
  auto body = [&calls] {
    ++calls;
    throw std::logic_error("not a runtime error");
  };
  // The template argument narrows the restarts to runtime_error, so the logic_error passes through
  // after a single call.
  EXPECT_THROW(restart_on_exception<std::runtime_error>(body, "body")(), std::logic_error);
  EXPECT_EQ(calls, 1);
}

TEST(JsonSchema, FoundInTheBuildTreeAndInAnInstalledPrefix) {
  const Json schema = get_json_schema("event");
  EXPECT_EQ(schema["title"], "Event");
  EXPECT_TRUE(schema["properties"].contains("timestamp"));
  EXPECT_THROW(get_json_schema("no-such-schema"), std::filesystem::filesystem_error);

  // An installed copy beside the program wins over the build tree's.
  const auto prefix = hl_testsupport::temp_home() / "prefix";
  std::filesystem::create_directories(prefix / "share/hourloom/hl_core/schemas");
  // The temporary stream closes at the end of this statement, so the content is on file before the
  // lookup reads it.
  std::ofstream(prefix / "share/hourloom/hl_core/schemas/event.json") << R"({"title": "installed"})";
  EXPECT_EQ(get_json_schema("event", prefix / "bin" / "hl-notify")["title"], "installed");
  // No schema is expected under /elsewhere, so the lookup falls through to the build tree's copy.
  EXPECT_EQ(get_json_schema("event", "/elsewhere/bin/hl-notify")["title"], "Event");
}

}  // namespace
}  // namespace hl_core
