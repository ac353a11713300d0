#include "hl_client/persist_queue.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hl_client/client.hpp"
#include "testsupport/process.hpp"
#include "testsupport/temp_home.hpp"

namespace hl_client {
namespace {

namespace fs = std::filesystem;
using hl_core::Json;

fs::path queue_file(const char* name) { return hl_testsupport::temp_home() / name; }

StoredRecord record(int n) { return {"buckets/b/heartbeat?pulsetime=5.1", "{\"n\": " + std::to_string(n) + "}"}; }

std::vector<std::string> drain(PersistQueue& queue) {
  std::vector<std::string> data;
  while (auto next = queue.get()) data.push_back(next->data);
  return data;
}

TEST(PersistQueue, FirstInFirstOutWithSizeAndTaskDone) {
  PersistQueue queue(queue_file("fifo.sqlite"));
  EXPECT_EQ(queue.get(), std::nullopt);
  for (int n = 1; n <= 3; ++n) queue.put(record(n));
  EXPECT_EQ(queue.size(), 3);
  const auto first = queue.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->endpoint, "buckets/b/heartbeat?pulsetime=5.1");
  EXPECT_EQ(first->data, "{\"n\": 1}");
  EXPECT_EQ(queue.size(), 2);
  queue.task_done();
  EXPECT_EQ(queue.get()->data, "{\"n\": 2}");
  queue.put(record(4));
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"{\"n\": 3}", "{\"n\": 4}"}));
  EXPECT_EQ(queue.size(), 0);
}

TEST(PersistQueue, UnfinishedRecordsComeBackAfterReopen) {
  const auto path = queue_file("reopen.sqlite");
  {
    PersistQueue queue(path);
    for (int n = 1; n <= 4; ++n) queue.put(record(n));
    queue.get();
    queue.task_done();  // record 1 is gone for good
    queue.get();        // record 2 handed out but never done
  }
  PersistQueue queue(path);
  EXPECT_EQ(queue.size(), 3);
  EXPECT_EQ(drain(queue), (std::vector<std::string>{"{\"n\": 2}", "{\"n\": 3}", "{\"n\": 4}"}));
}

TEST(PersistQueue, SurvivesKillBetweenPutAndTaskDone) {
  const auto path = queue_file("killed.sqlite");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PersistQueue queue(path);
    for (int n = 1; n <= 50; ++n) queue.put(record(n));
    queue.get();
    queue.get();
    queue.task_done();  // 1 and 2 done
    queue.get();        // 3 in flight when killed
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGKILL);
  int status;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  PersistQueue queue(path);
  const auto left = drain(queue);
  ASSERT_EQ(left.size(), 48u);
  EXPECT_EQ(left.front(), "{\"n\": 3}");
  EXPECT_EQ(left.back(), "{\"n\": 50}");
}

TEST(PersistQueue, BadFileIsAClearError) {
  EXPECT_THROW(PersistQueue(hl_testsupport::temp_home() / "no-such-dir" / "q.sqlite"),
               QueueStoreError);
}

TEST(RequestQueue, StoresHeartbeatsOnlyAndNamesItsFile) {
  HourloomClient client("hl-watcher-afk", true, "127.0.0.1", "1");
  RequestQueue& queue = client.request_queue();
  EXPECT_EQ(queue.path().filename(), "hl-watcher-afk-testing.v1.sqlite");
  EXPECT_THROW(queue.add_request("buckets/b/events", Json::object()), std::invalid_argument);
  EXPECT_THROW(queue.add_request("buckets/b/heartbeat?pulsetime=1", Json::array()),
               std::invalid_argument);
  EXPECT_EQ(queue.size(), 0);
  queue.add_request("buckets/b/heartbeat?pulsetime=1", Json{{"data", {{"k", "\u00e9"}}}});
  EXPECT_EQ(queue.size(), 1);
  queue.register_bucket("b", "t");
  queue.register_bucket("b", "t");
  ASSERT_EQ(queue.registered_buckets().size(), 2u);
  EXPECT_EQ(queue.registered_buckets()[0].id, "b");

  PersistQueue reopened(queue.path());
  EXPECT_EQ(reopened.get()->data, R"({"data": {"k": "\u00e9"}})");
}

}  // namespace
}  // namespace hl_client
