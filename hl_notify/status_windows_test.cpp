#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "testsupport/process.hpp"
#include "testsupport/testserver_process.hpp"

namespace hl_notify {
namespace {

using hl_testsupport::Process;

// A bar that ended closes its end of the pipe while the status waits for its next look.
TEST(WindowsStatus, FollowEndsWhenTheReaderGoes) {
  hl_testsupport::point_client_config_at(hl_testsupport::free_port());  // offline: a line still
  Process follow(HL_NOTIFY_PATH, {"status", "--testing", "--follow"});
  const auto line = follow.read_line(std::chrono::seconds(30));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("offline"), std::string::npos) << *line;
  ASSERT_FALSE(follow.wait_for(std::chrono::milliseconds(1500))) << "it should follow";
  const auto before = std::chrono::steady_clock::now();
  follow.close_output();
  const auto ended = follow.wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(ended) << "still running with nobody to read it";
  std::printf("reader gone to exit: %.0f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                  .count());
  EXPECT_EQ(ended->exit_status, 0) << ended->stderr_text;
}

}  // namespace
}  // namespace hl_notify
